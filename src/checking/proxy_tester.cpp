// One proxy test and the single test.
#include "checking/proxy_tester.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "checking/capture_store.h"
#include "checking/connect_back.h"
#include "checking/local_identity.h"
#include "checking/test_requests.h"
#include "checking/timed_socket.h"
#include "checking/verdict.h"
#include "net/socket.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/settings.h"
#include "state/user_messages.h"

namespace {

void ApplyVerdict(ProxyRecord& record, std::string_view text) {
    record.anonymous = IsAnonymous(text, localHostName.Get(), localIpText.Get());
}

// Why a connect failed, from the error it left.
TestFailure ConnectFailure() {
    switch (net::LastSocketError()) {
        case net::kConnRefused:
            return TestFailure::Refused;
        case 10060:  // WSAETIMEDOUT
            return TestFailure::TimedOut;
        case 10004:  // WSAEINTR: the program is quitting
            return TestFailure::NotTested;
        default:
            return TestFailure::ConnectFailed;
    }
}

// Connects, notes the connect time and sends the request. None when the request went out; else
// why the exchange ended there.
TestFailure ConnectAndSend(const net::Socket& socket, ProxyRecord& record, const std::string& request,
                           uint32_t start) {
    if (!ConnectWithTimeout(socket, record.address, record.port)) {
        return ConnectFailure();
    }
    record.pingMs = std::min(record.pingMs, MsSince(start));
    if (!SendWithDeadline(socket, request.data(), request.size(), ExchangeDeadline(start))) {
        return ExchangeDeadline(start) <= 0 ? TestFailure::TimedOut : TestFailure::ConnectFailed;
    }
    return TestFailure::None;
}

}  // namespace

void RefreshAddress(ProxyRecord& record) {
    // Bounded by the field, should a record ever arrive without its terminating zero.
    const std::string host(record.host, strnlen(record.host, sizeof record.host));
    uint32_t resolved = 0;
    if (net::ResolveHost(host, &resolved)) {
        CopyField(record.ipText, net::DottedAddress(resolved).c_str());
    } else {
        CopyField(record.ipText, host.c_str());
    }
    record.address = net::ParseAddress(record.ipText);
}

bool TestableEndpoint(const ProxyRecord& record) {
    return record.address != net::kNoAddress && record.address != 0 && record.port >= kLowestTestedPort;
}

TestFailure FetchAndCheck(ProxyRecord& record, const std::string& request, const std::string& signature,
                          const std::string& seenAddress) {
    net::Socket socket = OpenTestSocket();
    if (!socket) {
        return TestFailure::ConnectFailed;
    }
    std::vector<char> reply(kReplyBufferBytes);
    const uint32_t start = NowMs();
    TestFailure failure = ConnectAndSend(socket, record, request, start);
    if (failure == TestFailure::None) {
        int held = 0;
        for (;;) {
            int got = ReceiveWithDeadline(socket, reply.data() + held, kReplyBufferBytes - 1 - held,
                                          ExchangeDeadline(start));
            if (got < 0) {
                held = -1;  // still open at the deadline: no verdict, whatever came so far
                break;
            }
            if (got == 0) {
                break;
            }
            held += got;
            if (held >= kReplyEnoughBytes) {
                break;
            }
        }
        failure = held < 0 ? TestFailure::TimedOut : TestFailure::NoSignature;
        if (held >= 0) {
            std::string_view text(reply.data(), static_cast<std::size_t>(held));
            if (ContainsText(text, signature)) {
                failure = TestFailure::None;
                record.responding = 1;
                ApplyVerdict(record, text);
                // A proxy that passes the user's public address on (X-Forwarded-For and the like)
                // shows the one address that no local lookup knows.
                if (ContainsAddress(text, seenAddress)) {
                    record.anonymous = 0;
                }
            }
        }
    }
    socket.ShutdownAndClose();
    return failure;
}

TestFailure ConnectBackCheck(ProxyRecord& record) {
    net::Socket socket = OpenTestSocket();
    if (!socket) {
        return TestFailure::ConnectFailed;
    }
    const std::string request = BuildConnectBackRequest(localIpText.Get(), LocalAnonPort, record.address);
    std::string capture;
    bool taken = false;
    const uint32_t start = NowMs();
    TestFailure failure = ConnectAndSend(socket, record, request, start);
    if (failure == TestFailure::None) {
        failure = TestFailure::NoConnectBack;
        while (ExchangeDeadline(start) > 0 && !quitFlag) {
            {
                CaptureStoreLock lock;
                taken = CaptureStore::Take(record.address, capture);
            }
            if (taken) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kConnectBackPollMs));
        }
    }
    if (taken) {
        failure = TestFailure::None;
        record.responding = 1;
        ApplyVerdict(record, ForwardedHeaders(capture));
    }
    socket.ShutdownAndClose();
    return failure;
}

TestFailure TestProxy(ProxyRecord& record) {
    return TestProxy(record, AnonymityTestVia.load());
}

TestFailure TestProxy(ProxyRecord& record, int32_t mode) {
    record.anonymous = 0;
    record.responding = 0;
    record.pingMs = kNoAnswerMs;
    RefreshAddress(record);
    TestFailure failure = TestFailure::None;
    if (record.address == net::kNoAddress || record.address == 0) {
        failure = TestFailure::NameNotResolved;
    } else if (record.port < kLowestTestedPort) {
        failure = TestFailure::PortTooLow;
    } else {
        switch (mode) {
            case 0: {
                const std::string url = AnonTextURL.Get();
                failure = FetchAndCheck(record, BuildAnonTestRequest(url), AnonTestSignature.Get(),
                                        pageSeenIpText.Get());
                break;
            }
            case 1:
                failure = ConnectBackCheck(record);
                break;
            case 2:
                failure = FetchAndCheck(record, BuildPortalRequest(), kPortalMarker);
                break;
            case 3:
                record.responding = 1;  // "Force to be valid": nothing is sent
                break;
            default:
                failure = TestFailure::UnknownMode;
                ShowUserMessage(kSocketCaption, MessageIcon::Error, kUnknownModeText, true);
                break;
        }
    }
    record.tested = 1;
    return failure;
}

TestFailure TestSingleProxy(ProxyRecord& record, const std::atomic<bool>* stop) {
    if (!DiscoverLocalIdentity(stop)) {
        return TestFailure::NotTested;  // offline for TimeOut seconds, stopped or quitting
    }
    if (AnonymityTestVia == 0) {
        LearnPageSeenAddress();
    }
    if (!StartConnectBackListener()) {
        return TestFailure::NotTested;  // not counted in: no stop is owed
    }
    record.tested = 0;
    record.responding = 0;
    record.anonymous = 0;
    const TestFailure failure = TestProxy(record);
    StopConnectBackListener();
    return failure;
}
