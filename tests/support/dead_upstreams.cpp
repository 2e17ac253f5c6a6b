// Dead upstream proxies for tests and benchmarks.
#include "support/dead_upstreams.h"

#include <poll.h>

namespace {

constexpr int kPollMs = 20;

const char kForbidden[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
    "Forbidden\n";

}  // namespace

const char* DeadKindName(DeadKind kind) {
    switch (kind) {
        case DeadKind::Refuses:
            return "refuses";
        case DeadKind::DropsSyns:
            return "drops SYNs";
        case DeadKind::Silent:
            return "silent";
        case DeadKind::Resets:
            return "resets";
        case DeadKind::Closes:
            return "closes";
        case DeadKind::Forbids:
            return "forbids";
    }
    return "?";
}

DeadUpstream::DeadUpstream(DeadKind kind, const char* address) : kind_(kind), address_(address) {
    const uint32_t at = net::ParseAddress(address);
    listener_ = net::CreateTcpSocket();
    // A port bound without a listener is refused by the kernel, and nobody else can take it.
    if (!listener_ || !net::Bind(listener_, at, 0)) {
        problem_ = "cannot bind a port on " + address_;
        return;
    }
    port_ = net::LocalPort(listener_);
    if (kind_ == DeadKind::Refuses) {
        return;
    }
    if (kind_ == DeadKind::DropsSyns) {
        // A backlog of 0 holds one finished handshake; while nobody accepts it, Linux drops every
        // further SYN (the client retries after 1, 3, 7 ... seconds), which is what a host that
        // has gone from the network looks like.
        if (!net::Listen(listener_, 0)) {
            problem_ = "cannot listen on " + address_;
            return;
        }
        filler_ = net::CreateTcpSocket();
        if (!filler_ || !net::Connect(filler_, at, port_)) {
            problem_ = "cannot fill the accept queue";
            return;
        }
        // Make sure this kernel does drop them rather than answer.
        net::Socket probe = net::CreateTcpSocket();
        net::SetNonBlocking(probe, true);
        if (net::Connect(probe, at, port_) ||
            (net::WaitReady(probe, true, 50) == net::Readiness::Ready && net::PendingError(probe) == 0)) {
            problem_ = "this kernel completed a handshake beyond a full accept queue";
        }
        return;
    }
    if (!net::Listen(listener_, 64) || !net::SetNonBlocking(listener_, true)) {
        problem_ = "cannot listen on " + address_;
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

DeadUpstream::~DeadUpstream() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<std::string> DeadUpstream::Received() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> received;
    for (const Connection& connection : connections_) {
        received.push_back(connection.received);
    }
    return received;
}

void DeadUpstream::AfterHead(Connection& connection) {
    connection.answered = true;
    switch (kind_) {
        case DeadKind::Resets:
            net::SetLingerZero(connection.socket);
            connection.socket.Close();
            break;
        case DeadKind::Closes:
            // The end of its sending only: what the peer still sends is read, so that the close
            // stays a close and never turns into a reset.
            net::ShutdownSend(connection.socket);
            break;
        case DeadKind::Forbids:
            net::SendAll(connection.socket, kForbidden, sizeof kForbidden - 1);
            net::ShutdownSend(connection.socket);
            break;
        default:
            break;
    }
}

void DeadUpstream::Serve() {
    std::vector<pollfd> entries;
    char buffer[65536];
    while (!stopping_) {
        {
            std::lock_guard lock(mutex_);
            entries.assign(1, pollfd{listener_.fd(), POLLIN, 0});
            for (const Connection& connection : connections_) {
                entries.push_back(pollfd{connection.socket.fd(), POLLIN, 0});
            }
        }
        if (poll(entries.data(), entries.size(), kPollMs) <= 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        for (std::size_t i = 1; i < entries.size(); ++i) {
            Connection& connection = connections_[i - 1];
            if (entries[i].fd < 0 || entries[i].revents == 0 || !connection.socket) {
                continue;
            }
            const ssize_t got = net::ReceiveNow(connection.socket, buffer, sizeof buffer);
            if (got > 0) {
                connection.received.append(buffer, static_cast<std::size_t>(got));
                if (!connection.answered && connection.received.find("\r\n\r\n") != std::string::npos) {
                    AfterHead(connection);
                }
            } else if (got == 0 || net::LastSocketError() != net::kWouldBlock) {
                connection.socket.Close();
            }
        }
        if (entries[0].revents != 0) {
            for (net::Socket accepted; (accepted = net::Accept(listener_));) {
                connections_.push_back(Connection{std::move(accepted)});
                ++accepted_;
            }
        }
    }
}
