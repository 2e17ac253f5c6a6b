// A stream server for relay tests on loopback: sends back every byte it receives on each
// connection until the peer closes. The relay copies bytes unparsed, so it can stand in for an
// upstream proxy wherever a test only needs bytes to flow.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "net/socket.h"

class EchoServer {
public:
    explicit EchoServer(const char* address = "127.0.0.1");
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    int port() const { return port_; }
    int Accepted() const { return accepted_; }
    // Connections accepted and not yet closed by their peer.
    int Open() const { return open_; }

private:
    void Serve(net::Socket connection);

    net::Socket listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};
