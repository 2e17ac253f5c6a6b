// The echo server.
#include "support/echo_server.h"

#include <stdexcept>

#include "support/net_helpers.h"

namespace {

// Polls in short steps so that the loops notice when they must stop.
bool Readable(const net::Socket& socket) {
    const net::Socket* sockets[1] = {&socket};
    bool ready[1] = {false};
    return net::WaitReadable(sockets, ready, 1, 50) > 0;
}

}  // namespace

EchoServer::EchoServer(const char* address) : listener_(net::CreateTcpSocket()) {
    if (!listener_ || !net::Bind(listener_, Loopback(address), 0) || !net::Listen(listener_, 128)) {
        throw std::runtime_error("echo server cannot listen");
    }
    port_ = net::LocalPort(listener_);
    acceptThread_ = std::thread([this] {
        while (!stopping_) {
            if (!Readable(listener_)) {
                continue;
            }
            net::Socket connection = net::Accept(listener_);
            if (connection) {
                ++accepted_;
                ++open_;
                std::lock_guard lock(mutex_);
                threads_.emplace_back([this](net::Socket socket) { Serve(std::move(socket)); },
                                      std::move(connection));
            }
        }
    });
}

EchoServer::~EchoServer() {
    stopping_ = true;
    acceptThread_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void EchoServer::Serve(net::Socket connection) {
    char buffer[65536];
    while (!stopping_) {
        if (!Readable(connection)) {
            continue;
        }
        ssize_t got = net::Receive(connection, buffer, sizeof buffer);
        if (got <= 0 || !net::SendAll(connection, buffer, static_cast<std::size_t>(got))) {
            break;
        }
    }
    --open_;
}
