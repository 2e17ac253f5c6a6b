// Upstream proxies that have died the ways public proxies die, on loopback, for the relay's tests
// and benchmarks: one refuses, one drops every handshake, one accepts and says nothing, one
// resets or closes after reading the request, one refuses every request with a 403. Needs nothing
// but the core library, so that the benchmarks link it too.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"

enum class DeadKind {
    Refuses,    // nothing listens: every connect is refused
    DropsSyns,  // a listener whose accept queue is kept full: every handshake goes unanswered
    Silent,     // accepts and reads, never answers
    Resets,     // reads the request head, then resets the connection
    Closes,     // reads the request head, then closes without a byte
    Forbids,    // answers every request, CONNECT or not, with "403 Forbidden" and closes
};

// "refuses", "drops SYNs", ...: for test and benchmark output.
const char* DeadKindName(DeadKind kind);

class DeadUpstream {
public:
    explicit DeadUpstream(DeadKind kind, const char* address = "127.0.0.1");
    ~DeadUpstream();
    DeadUpstream(const DeadUpstream&) = delete;
    DeadUpstream& operator=(const DeadUpstream&) = delete;

    DeadKind kind() const { return kind_; }
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    // Empty when it dies as meant; otherwise what went wrong setting it up.
    const std::string& problem() const { return problem_; }
    // Connections accepted so far (none for the first two kinds).
    int Accepted() const { return accepted_; }
    // The bytes each accepted connection has received so far, in the order accepted.
    std::vector<std::string> Received() const;

private:
    struct Connection {
        net::Socket socket;
        std::string received;
        bool answered = false;  // it has had what its kind does after the request head
    };
    void Serve();
    void AfterHead(Connection& connection);

    const DeadKind kind_;
    const std::string address_;
    int port_ = 0;
    std::string problem_;
    net::Socket listener_;
    net::Socket filler_;  // DropsSyns: the one connection the accept queue holds, never accepted
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    std::thread thread_;
};
