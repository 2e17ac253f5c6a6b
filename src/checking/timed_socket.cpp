// Timed socket operations for the proxy tests.
#include "checking/timed_socket.h"

#include <algorithm>
#include <chrono>

#include "net/network_error.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/settings.h"

namespace {

constexpr int64_t kQuitCheckMs = 100;

// TimeOut in milliseconds, kept within what a poll timeout and a 32-bit deadline can hold.
int64_t TimeOutMs() {
    return std::clamp<int64_t>(TimeOut.load(), 0, 24 * 3600) * 1000;
}

bool TimeIsUp(uint32_t startMs, int32_t deadlineMs) {
    return static_cast<uint32_t>(NowMs() - startMs) > static_cast<uint32_t>(deadlineMs);
}

// Sleeps one poll interval, cut short when the socket becomes ready; the caller then tries again.
void PollInterval(const net::Socket& socket, bool forWrite) {
    net::WaitReady(socket, forWrite, kPollIntervalMs);
}

}  // namespace

bool SetHardClose(const net::Socket& socket) {
    if (!net::SetLingerZero(socket)) {
        ReportNetworkError("Can't set socket options");
        return false;
    }
    return true;
}

net::Socket OpenTestSocket() {
    net::Socket socket = net::CreateTcpSocket();
    if (!socket) {
        ReportNetworkError("Can't create socket");
        return socket;
    }
    if (!net::SetNonBlocking(socket, true)) {
        ReportNetworkError("ioctlsocket() failed");
        return net::Socket();
    }
    if (!SetHardClose(socket)) {
        return net::Socket();
    }
    return socket;
}

bool ConnectWithTimeout(const net::Socket& socket, uint32_t address, int port) {
    if (net::Connect(socket, address, port)) {
        return true;
    }
    if (net::LastSocketError() != net::kWouldBlock) {
        return false;
    }
    // Real time, as a select timeout would count it: a test clock must not stretch a connect.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeOutMs());
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            net::SetLastSocketError(10060);  // WSAETIMEDOUT
            return false;
        }
        // Waiting in slices, so that a quitting program is not held up for a whole TimeOut.
        if (quitFlag) {
            net::SetLastSocketError(10004);  // WSAEINTR
            return false;
        }
        net::Readiness readiness =
            net::WaitReady(socket, true, static_cast<int>(std::min<int64_t>(left, kQuitCheckMs)));
        if (readiness == net::Readiness::Failed) {
            ReportNetworkError("select() failed!");
            return false;
        }
        if (readiness == net::Readiness::Ready) {
            // Linux makes a refused connect writable too, with the refusal pending on the socket.
            int pending = net::PendingError(socket);
            if (pending != 0) {
                net::SetLastSocketError(pending);
                return false;
            }
            return true;
        }
        // Timed out or interrupted: the top of the loop tells the two apart.
    }
}

int32_t ExchangeDeadline(uint32_t startMs) {
    int64_t left = TimeOutMs() - static_cast<int64_t>(static_cast<uint32_t>(NowMs() - startMs));
    return static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
}

bool SendWithDeadline(const net::Socket& socket, const char* data, std::size_t length, int32_t deadlineMs) {
    if (deadlineMs <= 0) {
        return false;
    }
    const uint32_t start = NowMs();
    for (;;) {
        if (quitFlag) {
            return true;
        }
        if (TimeIsUp(start, deadlineMs)) {
            return false;
        }
        networkActivity = true;
        ssize_t sent = net::Send(socket, data, length);
        if (sent >= 0) {
            // A partial send leaves the rest for the next round, within the same deadline.
            data += sent;
            length -= static_cast<std::size_t>(sent);
            if (length == 0) {
                return true;
            }
        } else if (net::LastSocketError() != net::kWouldBlock) {
            return false;
        }
        PollInterval(socket, true);
    }
}

int ReceiveWithDeadline(const net::Socket& socket, char* buffer, int size, int32_t deadlineMs) {
    if (deadlineMs <= 0) {
        return 0;
    }
    const uint32_t start = NowMs();
    for (;;) {
        if (quitFlag) {
            return 0;
        }
        if (TimeIsUp(start, deadlineMs)) {
            return -1;
        }
        networkActivity = true;
        ssize_t received = net::Receive(socket, buffer, static_cast<std::size_t>(std::max(size, 0)));
        if (received >= 0) {
            return static_cast<int>(received);
        }
        if (net::LastSocketError() != net::kWouldBlock) {
            return 0;
        }
        PollInterval(socket, false);
    }
}
