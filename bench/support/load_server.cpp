// The benchmark's source and sink: one epoll thread for accepting, exchanges and idle
// connections; a sending thread of its own for each download, so that downloads run in parallel
// as they do through a relay.
#include "load_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace bench {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

// The buffer is built once on first use, since a function-local static is initialized
// thread-safely, and it is never freed. Every download and every exchange answer sends from this
// same buffer.
const char* Pattern() {
    static char* pattern = [] {
        char* bytes = new char[kChunk];
        for (std::size_t i = 0; i < kChunk; ++i) {
            bytes[i] = static_cast<char>(i * 131 + 7);
        }
        return bytes;
    }();
    return pattern;
}

// The event loop hands this to a download thread, which then owns both the descriptor and the
// object.
struct Download {
    int fd;
    uint64_t count;
};

// Sends in chunks of at most kChunk, and every send starts again at the front of the pattern, even
// after a partial send. An interrupted send is retried. A zero return or any other error stops
// early, which leaves the client with a short count.
void* SendDownload(void* argument) {
    Download* download = static_cast<Download*>(argument);
    const char* pattern = Pattern();
    uint64_t left = download->count;
    while (left > 0) {
        std::size_t step = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
        ssize_t sent = send(download->fd, pattern, step, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        left -= static_cast<uint64_t>(sent);
    }
    // The half-close marks the end of the data, so the client's read-to-end returns.
    shutdown(download->fd, SHUT_WR);
    // Wait for the peer's close, so that the close below does not reset unread bytes.
    char sink[256];
    while (recv(download->fd, sink, sizeof sink, 0) > 0) {
    }
    close(download->fd);
    delete download;
    return nullptr;
}

// Switches the socket back to blocking, because accept4 made it non-blocking and the sending
// thread relies on send blocking. The thread is detached with a small stack, since many may run at
// once and none is joined. If the thread cannot be created, the connection is closed and the
// download is dropped.
void StartDownload(int fd, uint64_t count) {
    int blocking = 0;
    ioctl(fd, FIONBIO, &blocking);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    auto* download = new Download{fd, count};
    if (pthread_create(&thread, &attributes, SendDownload, download) != 0) {
        close(fd);
        delete download;
    }
    pthread_attr_destroy(&attributes);
}

}  // namespace

LoadServer::LoadServer() {
    // Builds the pattern before any connection arrives, so the first answer does not pay for it.
    Pattern();
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads it
    // back. The backlog of 4096 lets bursts of connects wait in the queue.
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 4096) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("load server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    // The eventfd is watched only so the destructor can wake epoll_wait at once, rather than after
    // its 500 ms timeout.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listenFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &event);
    event.data.fd = wakeFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event);
    loop_ = std::thread([this] { EventLoop(); });
}

LoadServer::~LoadServer() {
    // The flag is set before the wake write, so the loop sees it when it wakes. The join comes
    // before closing the descriptors the loop still uses.
    stopping_ = true;
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
    loop_.join();
    close(listenFd_);
    close(epollFd_);
    close(wakeFd_);
}

void LoadServer::EventLoop() {
    // What each connection has sent so far, until its command is complete.
    std::unordered_map<int, std::string> pending;
    // Holds the connections that sent the idle command. They also keep their pending entry, so
    // they are closed when the loop ends.
    std::unordered_map<int, bool> idle;
    epoll_event events[256];
    while (!stopping_) {
        // Epoll is level-triggered here, so any data left unread is reported again on the next
        // wait.
        int count = epoll_wait(epollFd_, events, 256, 500);
        for (int i = 0; i < count; ++i) {
            int fd = events[i].data.fd;
            if (fd == wakeFd_) {
                continue;
            }
            if (fd == listenFd_) {
                // Drains the accept queue until accept4 fails on the non-blocking socket. Each new
                // connection gets an empty pending entry, so it is tracked from the start.
                for (;;) {
                    int connection = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (connection < 0) {
                        break;
                    }
                    int on = 1;
                    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    epoll_event event{};
                    event.events = EPOLLIN | EPOLLRDHUP;
                    event.data.fd = connection;
                    epoll_ctl(epollFd_, EPOLL_CTL_ADD, connection, &event);
                    pending[connection];
                }
                continue;
            }
            char buffer[512];
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            // A zero return means the peer closed. Any error other than EAGAIN also ends the
            // connection. An idle connection that ends lowers the open count.
            if (got <= 0 && !(got < 0 && errno == EAGAIN)) {
                if (idle.erase(fd)) {
                    --idleOpen_;
                }
                pending.erase(fd);
                epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                continue;
            }
            // Data that arrives after the idle command is read and dropped.
            if (got < 0 || idle.count(fd)) {
                continue;
            }
            std::string& received = pending[fd];
            received.append(buffer, static_cast<std::size_t>(got));
            // received cannot be empty here because got was positive. The first byte alone picks
            // the command. An exchange waits for all 64 bytes and a download for all 9.
            const char command = received[0];
            if (command == kIdle) {
                idle[fd] = true;
                ++idleOpen_;
                ssize_t ignored = send(fd, &kIdle, 1, MSG_NOSIGNAL);
                (void)ignored;
            } else if (command == kExchange && received.size() >= kExchangeBytes) {
                ssize_t ignored = send(fd, Pattern(), kExchangeBytes, MSG_NOSIGNAL);
                (void)ignored;
                shutdown(fd, SHUT_WR);  // the peer's close then ends it here
                received[0] = '-';      // answered: anything more closes it
            } else if (command == kDownload && received.size() >= 9) {
                uint64_t bytes = 0;
                std::memcpy(&bytes, received.data() + 1, sizeof bytes);
                // Removes the connection from epoll and from pending before the thread starts, so
                // from here on only the download thread touches it.
                pending.erase(fd);
                epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
                StartDownload(fd, bytes);
            } else if (command != kExchange && command != kDownload) {
                // An unknown first byte closes the connection. So does any further data after an
                // answered exchange, whose first byte is now '-'.
                pending.erase(fd);
                epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
            }
        }
    }
    // Idle connections and unfinished commands are closed on stop. Download connections are no
    // longer in pending and are left to their threads.
    for (auto& [fd, text] : pending) {
        close(fd);
    }
}

}  // namespace bench
