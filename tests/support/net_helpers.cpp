// Network helpers for tests.
#include "support/net_helpers.h"

#include <poll.h>

#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

uint32_t Loopback(const char* dotted) { return net::ParseAddress(dotted); }

int FreePort(const char* address) {
    // Below the kernel's range of ephemeral ports (32768 and up): a port from that range may be
    // handed to some client connection of this or a parallel test before the caller binds it.
    // Random, so that tests running side by side rarely try the same one. Tried on every address,
    // since some callers listen on all of them (the connect-back listener does).
    static std::mutex mutex;
    static std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 32767);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int port;
        {
            std::lock_guard lock(mutex);
            port = ports(generator);
        }
        net::Socket probe = net::CreateTcpSocket();
        if (probe && net::Bind(probe, 0 /* INADDR_ANY */, port)) {
            return port;
        }
    }
    throw std::runtime_error("cannot find a free port");
}

net::Socket ConnectTo(const char* address, int port) {
    net::Socket socket = net::CreateTcpSocket();
    if (!socket || !net::Connect(socket, Loopback(address), port)) {
        return net::Socket();
    }
    return socket;
}

bool WaitForPort(const char* address, int port, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return ConnectTo(address, port).valid(); }, timeout);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

// Waits until the socket is readable; false when `deadline` passed.
bool WaitReadable(const net::Socket& socket, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd entry{socket.fd(), POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

std::string ReadUntilClosed(const net::Socket& socket, std::chrono::milliseconds timeout, std::size_t limit) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (data.size() < limit && WaitReadable(socket, deadline)) {
        ssize_t got = net::Receive(socket, buffer, std::min(sizeof buffer, limit - data.size()));
        if (got <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

bool WaitForClose(const net::Socket& socket, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (WaitReadable(socket, deadline)) {
        if (net::Receive(socket, buffer, sizeof buffer) <= 0) {
            return true;
        }
    }
    return false;
}

ConnectedPair MakeConnectedPair(const char* address) {
    net::Socket listener = net::CreateTcpSocket();
    if (!listener || !net::Bind(listener, Loopback(address), 0) || !net::Listen(listener, 1)) {
        throw std::runtime_error("cannot listen for a socket pair");
    }
    ConnectedPair pair;
    pair.client = ConnectTo(address, net::LocalPort(listener));
    pair.accepted = net::Accept(listener);
    if (!pair.client || !pair.accepted) {
        throw std::runtime_error("cannot connect a socket pair");
    }
    return pair;
}

bool SendText(const net::Socket& socket, const std::string& text) {
    return net::SendAll(socket, text.data(), text.size());
}

std::string ReadExactly(const net::Socket& socket, std::size_t length, std::chrono::milliseconds timeout) {
    return ReadUntilClosed(socket, timeout, length);
}
