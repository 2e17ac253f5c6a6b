// Small servers for tests on loopback: an HTTP origin with a handler of the test's own, and a
// server that accepts connections and never answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"

struct HttpRequest {
    std::string raw;          // the bytes received: head and body
    std::string requestLine;  // first line, without CR LF
    std::string body;
    uint32_t peerAddress = 0;
};

// Answers each connection's one request with whatever the handler returns (whole response bytes),
// then closes. Runs on threads of its own until destroyed.
class HttpServer {
public:
    using Handler = std::function<std::string(const HttpRequest&)>;

    HttpServer(const char* address, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    // "http://<address>:<port>/<path>"
    std::string Url(const std::string& path = "") const;
    std::vector<HttpRequest> Requests() const;

    // A complete HTTP/1.0 response with a Content-Length.
    static std::string Response(const std::string& body, int status = 200,
                                const std::string& contentType = "text/plain");

private:
    void AcceptLoop();
    void Serve(net::Socket connection, uint32_t peer);

    std::string address_;
    int port_ = 0;
    Handler handler_;
    net::Socket listener_;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connectionThreads_;
    std::vector<HttpRequest> requests_;
};

// An origin page that answers with the request it received and, on a last line, "client: " and the
// address it saw the connection come from.
std::string EchoResponse(const HttpRequest& request);

// Accepts connections and holds them open without a byte until destroyed.
class SilentServer {
public:
    explicit SilentServer(const char* address);
    ~SilentServer();
    int port() const { return port_; }
    int Accepted() const { return accepted_; }

    // Whether nothing has connected so far, told without waiting for a late connection: connects
    // from `sentinelAddress` (a loopback address that no peer of the test uses) and waits until
    // the server accepts that connection. Connections are accepted in the order they were made,
    // so the answer is true exactly when the sentinel's was the first.
    bool NothingConnectedBefore(const char* sentinelAddress);

private:
    std::string address_;
    int port_ = 0;  // before listener_: the listener's construction sets it
    net::Socket listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<uint32_t> peers_;  // in the order accepted
    std::thread thread_;
};

// Hands each accepted connection, on a thread of its own, to a script of the test: answer late,
// answer and hold the connection open, send something odd. A script that waits looks at
// `stopping` so that the destructor never hangs.
class ScriptedServer {
public:
    using Script = std::function<void(net::Socket& connection, const std::atomic<bool>& stopping)>;

    ScriptedServer(const char* address, Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    int Accepted() const { return accepted_; }

private:
    int port_ = 0;  // before listener_: the listener's construction sets it
    net::Socket listener_;
    Script script_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> connectionThreads_;
};

// Reads a request head (up to the blank line) within `timeoutMs`; what arrived when it gave up.
std::string ReadRequestHead(const net::Socket& connection, int timeoutMs);

// Sleeps `ms` in small steps, returning early once `stopping` is set.
void SleepUnlessStopping(int ms, const std::atomic<bool>& stopping);
