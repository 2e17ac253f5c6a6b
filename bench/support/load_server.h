// The benchmark's stand-in for an upstream proxy: a fast source and sink of bytes. The relay
// copies bytes without parsing them, so this server needs no proxy protocol, only a one-byte
// command at the start of each connection:
//   'D' + 8-byte count: it sends that many bytes, then closes;
//   'E' + 63 bytes: it answers 64 bytes, then closes (a short request/response exchange);
//   'I': it holds the connection open without a byte until the peer closes (an idle connection).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace bench {

inline constexpr char kDownload = 'D';
inline constexpr char kExchange = 'E';
// An idle connection: the server answers the command with this one byte and then neither side
// sends anything more, as a browser's connection kept alive after an answer.
inline constexpr char kIdle = 'I';
inline constexpr std::size_t kExchangeBytes = 64;

class LoadServer {
public:
    LoadServer();  // on 127.0.0.1, a free port
    ~LoadServer();
    int port() const { return port_; }
    // Idle connections that are open now.
    int IdleOpen() const { return idleOpen_; }

private:
    void EventLoop();

    int listenFd_ = -1;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> idleOpen_{0};
    std::thread loop_;
};

}  // namespace bench
