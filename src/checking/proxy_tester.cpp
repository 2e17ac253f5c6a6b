// One proxy test and the single test.
#include "checking/proxy_tester.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "checking/capture_store.h"
#include "checking/connect_back.h"
#include "checking/local_identity.h"
#include "checking/test_requests.h"
#include "checking/timed_socket.h"
#include "checking/tunnel_request.h"
#include "checking/verdict.h"
#include "net/socket.h"
#include "net/socks_client.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/proxy_kinds.h"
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

TestFailure SocksFailureOf(const net::SocksClient& client) {
    switch (client.Failure()) {
        case net::SocksFailure::CredentialsRefused:
        case net::SocksFailure::NoAcceptableMethod:  // it wants credentials that it was not given
            return TestFailure::CredentialsRefused;
        case net::SocksFailure::TunnelRefused:
            return TestFailure::TunnelRefused;
        case net::SocksFailure::NotSocks:
            return TestFailure::NoSignature;
        default:
            return TestFailure::ConnectFailed;
    }
}

// Asks the SOCKS proxy on the connected socket for a tunnel to the target, within the exchange's
// time. Bytes that came after the proxy's last reply are the page's and go to `early`.
TestFailure OpenSocksTunnel(const net::Socket& socket, const ProxyAccess& access, const TunnelTarget& target,
                            uint32_t start, std::string& early) {
    std::string host = target.host;
    if ((access.kind == ProxyKind::Socks4 || access.kind == ProxyKind::Socks5) &&
        net::ParseAddress(host.c_str()) == net::kNoAddress && host.find(':') == std::string::npos) {
        // These kinds take an address: the name is resolved here.
        uint32_t address = 0;
        if (!net::ResolveHost(host, &address)) {
            return TestFailure::NameNotResolved;
        }
        host = net::DottedAddress(address);
    }
    net::SocksClient client(access.kind, access.user, access.password, host, target.port);
    std::string pending;
    char buffer[512];
    for (;;) {
        const std::string out = client.TakeOutput();
        if (!out.empty()) {
            if (!SendWithDeadline(socket, out.data(), out.size(), ExchangeDeadline(start))) {
                return ExchangeDeadline(start) <= 0 ? TestFailure::TimedOut : TestFailure::ConnectFailed;
            }
            continue;
        }
        if (client.State() != net::SocksState::Talking) {
            break;
        }
        if (!pending.empty()) {
            const std::size_t took = client.Feed(pending);
            pending.erase(0, took);
            if (took > 0) {
                continue;
            }
        }
        const int got = ReceiveWithDeadline(socket, buffer, sizeof buffer, ExchangeDeadline(start));
        if (got < 0) {
            return TestFailure::TimedOut;
        }
        if (got == 0) {
            return quitFlag ? TestFailure::NotTested : TestFailure::ConnectFailed;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    if (client.State() == net::SocksState::Failed) {
        return SocksFailureOf(client);
    }
    early = std::move(pending);
    return TestFailure::None;
}

// Connects, notes the connect time and sends the request: through a tunnel for a SOCKS proxy,
// with its credentials for an HTTP proxy that has them. None when the request went out; else why
// the exchange ended there. Bytes of the reply that came with the end of a tunnel's handshake go
// to `early`.
TestFailure ConnectAndSend(const net::Socket& socket, ProxyRecord& record, const ProxyAccess& access,
                           const std::string& request, uint32_t start, std::string& early) {
    if (!ConnectWithTimeout(socket, record.address, record.port)) {
        return ConnectFailure();
    }
    record.pingMs = std::min(record.pingMs, MsSince(start));
    std::string tunnelled;
    const std::string* sent = &request;
    if (access.kind != ProxyKind::Http) {
        TunnelTarget target;
        if (!TunnelTargetOf(request, target)) {
            return TestFailure::NoSignature;  // a page no tunnel can reach: not an http:// URL
        }
        if (const TestFailure tunnel = OpenSocksTunnel(socket, access, target, start, early);
            tunnel != TestFailure::None) {
            return tunnel;
        }
        tunnelled = std::move(target.request);
        sent = &tunnelled;
    } else if (access.HasCredentials()) {
        tunnelled = WithProxyAuthorization(request, access);
        sent = &tunnelled;
    }
    if (!SendWithDeadline(socket, sent->data(), sent->size(), ExchangeDeadline(start))) {
        return ExchangeDeadline(start) <= 0 ? TestFailure::TimedOut : TestFailure::ConnectFailed;
    }
    return TestFailure::None;
}

// Enough of a reply for its status code.
constexpr std::size_t kStatusLineBytes = 16;

// Whether a reply turns the proxy's credentials down: a 407, or, when it was sent some, a 401
// (the test pages never ask for a password, and some proxies answer wrong credentials so).
bool RefusesCredentials(std::string_view reply, bool sentCredentials) {
    if (reply.size() < 12 || reply.substr(0, 7) != "HTTP/1.") {
        return false;
    }
    const std::string_view status = reply.substr(8, 4);
    return status == " 407" || (sentCredentials && status == " 401");
}

// The kind and credentials of the record's proxy.
ProxyAccess AccessOf(const ProxyRecord& record) {
    const std::string host(record.host, strnlen(record.host, sizeof record.host));
    return ProxyAccessOf(host.c_str(), record.port);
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
    const ProxyAccess access = AccessOf(record);
    const uint32_t start = NowMs();
    std::string early;
    TestFailure failure = ConnectAndSend(socket, record, access, request, start, early);
    if (failure == TestFailure::None) {
        int held = static_cast<int>(std::min<std::size_t>(early.size(), kReplyEnoughBytes));
        std::copy_n(early.data(), held, reply.data());
        while (held < kReplyEnoughBytes) {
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
            } else if (RefusesCredentials(text, access.HasCredentials())) {
                // Also when it was given none: the user learns what the proxy wants.
                failure = TestFailure::CredentialsRefused;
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
    std::string early;
    const ProxyAccess access = AccessOf(record);
    TestFailure failure = ConnectAndSend(socket, record, access, request, start, early);
    if (failure == TestFailure::None) {
        failure = TestFailure::NoConnectBack;
        // While the request comes back, the proxy's own reply is read as far as its status line:
        // a proxy that turns the credentials down never comes back, and says so at once.
        std::string reply = std::move(early);
        bool replyOpen = true;
        while (ExchangeDeadline(start) > 0 && !quitFlag) {
            {
                CaptureStoreLock lock;
                taken = CaptureStore::Take(record.address, capture);
            }
            if (taken) {
                break;
            }
            if (RefusesCredentials(reply, access.HasCredentials())) {
                failure = TestFailure::CredentialsRefused;
                break;
            }
            if (!replyOpen || reply.size() >= kStatusLineBytes) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kConnectBackPollMs));
                continue;
            }
            char buffer[kStatusLineBytes];
            const int got =
                ReceiveWithDeadline(socket, buffer, static_cast<int>(kStatusLineBytes - reply.size()),
                                    std::min<int32_t>(kConnectBackPollMs, ExchangeDeadline(start)));
            if (got > 0) {
                reply.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                replyOpen = false;  // closed: the request may still come back
            }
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
