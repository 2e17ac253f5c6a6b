// Test servers.
#include "support/http_server.h"

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "support/net_helpers.h"

namespace {

net::Socket OpenListener(const char* address, int* port) {
    net::Socket listener = net::CreateTcpSocket();
    if (!listener || !net::Bind(listener, Loopback(address), 0) || !net::Listen(listener, 128)) {
        throw std::runtime_error("test server cannot listen");
    }
    *port = net::LocalPort(listener);
    return listener;
}

// Waits for a connection for up to 50 ms, so that the loops notice when they must stop.
bool Readable(const net::Socket& socket) {
    pollfd entry{socket.fd(), POLLIN, 0};
    return poll(&entry, 1, 50) > 0;
}

// The value of Content-Length in a request head, 0 when there is none.
std::size_t ContentLength(const std::string& head) {
    std::size_t position = 0;
    while ((position = head.find("\r\n", position)) != std::string::npos) {
        position += 2;
        if (strncasecmp(head.c_str() + position, "Content-Length:", 15) == 0) {
            return std::stoul(head.substr(position + 15));
        }
    }
    return 0;
}

}  // namespace

HttpServer::HttpServer(const char* address, Handler handler)
    : address_(address), handler_(std::move(handler)), listener_(OpenListener(address, &port_)) {
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
    stopping_ = true;
    acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connectionThreads_);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + "/" + path;
}

std::vector<HttpRequest> HttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string HttpServer::Response(const std::string& body, int status, const std::string& contentType) {
    return "HTTP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void HttpServer::AcceptLoop() {
    while (!stopping_) {
        if (!Readable(listener_)) {
            continue;
        }
        uint32_t peer = 0;
        net::Socket connection = net::Accept(listener_, &peer);
        if (!connection) {
            continue;
        }
        std::lock_guard lock(mutex_);
        connectionThreads_.emplace_back(
            [this, peer](net::Socket socket) { Serve(std::move(socket), peer); }, std::move(connection));
    }
}

void HttpServer::Serve(net::Socket connection, uint32_t peer) {
    HttpRequest request;
    request.peerAddress = peer;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = SIZE_MAX;
    while (!stopping_ && request.raw.size() < wanted) {
        if (!Readable(connection)) {
            continue;
        }
        ssize_t got = net::Receive(connection, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        request.raw.append(buffer, static_cast<std::size_t>(got));
        if (headEnd == std::string::npos && (headEnd = request.raw.find("\r\n\r\n")) != std::string::npos) {
            wanted = headEnd + 4 + ContentLength(request.raw.substr(0, headEnd));
        }
    }
    if (headEnd == std::string::npos) {
        return;
    }
    request.requestLine = request.raw.substr(0, request.raw.find("\r\n"));
    request.body = request.raw.substr(headEnd + 4);
    std::string response = handler_(request);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    net::SendAll(connection, response.data(), response.size());
    connection.ShutdownAndClose();
}

std::string EchoResponse(const HttpRequest& request) {
    return HttpServer::Response(request.raw + "\nclient: " + net::DottedAddress(request.peerAddress) + "\n");
}

SilentServer::SilentServer(const char* address)
    : address_(address), listener_(OpenListener(address, &port_)) {
    thread_ = std::thread([this] {
        std::vector<net::Socket> held;
        while (!stopping_) {
            if (Readable(listener_)) {
                uint32_t peer = 0;
                net::Socket connection = net::Accept(listener_, &peer);
                if (connection) {
                    held.push_back(std::move(connection));
                    {
                        std::lock_guard lock(mutex_);
                        peers_.push_back(peer);
                    }
                    ++accepted_;
                }
            }
        }
    });
}

bool SilentServer::NothingConnectedBefore(const char* sentinelAddress) {
    net::Socket sentinel = net::CreateTcpSocket();
    if (!net::Bind(sentinel, Loopback(sentinelAddress), 0) ||
        !net::Connect(sentinel, Loopback(address_.c_str()), port_)) {
        return false;
    }
    std::vector<uint32_t> peers;
    WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            peers = peers_;
            return std::find(peers.begin(), peers.end(), Loopback(sentinelAddress)) != peers.end();
        },
        std::chrono::seconds(30));
    return !peers.empty() && peers.front() == Loopback(sentinelAddress);
}

SilentServer::~SilentServer() {
    stopping_ = true;
    thread_.join();
}

ScriptedServer::ScriptedServer(const char* address, Script script)
    : listener_(OpenListener(address, &port_)), script_(std::move(script)) {
    acceptThread_ = std::thread([this] {
        while (!stopping_) {
            if (!Readable(listener_)) {
                continue;
            }
            net::Socket connection = net::Accept(listener_);
            if (!connection) {
                continue;
            }
            ++accepted_;
            std::lock_guard lock(mutex_);
            connectionThreads_.emplace_back(
                [this](net::Socket socket) {
                    script_(socket, stopping_);
                    socket.ShutdownAndClose();
                },
                std::move(connection));
        }
    });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    acceptThread_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& thread : connectionThreads_) {
        thread.join();
    }
}

std::string ReadRequestHead(const net::Socket& connection, int timeoutMs) {
    std::string head;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (!Readable(connection)) {
            continue;
        }
        ssize_t got = net::Receive(connection, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

void SleepUnlessStopping(int ms, const std::atomic<bool>& stopping) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
