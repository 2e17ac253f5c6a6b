// The socket layer over POSIX sockets.
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace net {
namespace {

sockaddr_in MakeAddress(uint32_t address, int port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
    return socketAddress;
}

// The result of a call that returns 0 on success, with errno brought to the error numbering.
bool Succeeded(int result) {
    if (result != 0) {
        RecordErrno();
        return false;
    }
    return true;
}

// One recv call with `flags`; interrupted calls are retried, failures recorded.
ssize_t ReceiveWithFlags(const Socket& socket, void* buffer, std::size_t size, int flags) {
    ssize_t received;
    do {
        received = recv(socket.fd(), buffer, size, flags);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        RecordErrno();
    }
    return received;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int Socket::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::ShutdownAndClose() {
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);
    }
    Close();
}

void Socket::Close() {
    if (fd_ >= 0) {
        // Keep the thread's errno for whoever reports the failure that led here.
        int saved = errno;
        close(fd_);
        errno = saved;
        fd_ = -1;
    }
}

Socket CreateTcpSocket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        RecordErrno();
    }
    return Socket(fd);
}

bool Bind(const Socket& socket, uint32_t address, int port) {
    sockaddr_in socketAddress = MakeAddress(address, port);
    return Succeeded(bind(socket.fd(), reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress));
}

bool Listen(const Socket& socket, int backlog) {
    return Succeeded(listen(socket.fd(), backlog));
}

Socket Accept(const Socket& socket, uint32_t* peerAddress) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd;
    do {
        fd = accept4(socket.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        RecordErrno();
        return Socket();
    }
    if (peerAddress != nullptr) {
        *peerAddress = peer.sin_addr.s_addr;
    }
    return Socket(fd);
}

bool Connect(const Socket& socket, uint32_t address, int port) {
    sockaddr_in socketAddress = MakeAddress(address, port);
    if (connect(socket.fd(), reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) == 0) {
        return true;
    }
    // A blocking connect interrupted by a signal goes on in the background; wait for its outcome.
    if (errno == EINTR) {
        errno = EINPROGRESS;
    }
    RecordErrno();
    if (LastSocketError() == 10036) {  // in progress: the WinSock name for it is "would block"
        SetLastSocketError(kWouldBlock);
    }
    return false;
}

bool SetNonBlocking(const Socket& socket, bool on) {
    int flags = fcntl(socket.fd(), F_GETFL);
    if (flags < 0) {
        RecordErrno();
        return false;
    }
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return Succeeded(fcntl(socket.fd(), F_SETFL, flags));
}

bool SetLingerZero(const Socket& socket) {
    linger option{};
    option.l_onoff = 1;
    option.l_linger = 0;
    return Succeeded(setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &option, sizeof option));
}

bool SetSendTimeout(const Socket& socket, int ms) {
    timeval limit{};
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    return Succeeded(setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit));
}

bool SetShortestReceiveTimeout(const Socket& socket) {
    // The kernel rounds a time-out up to whole ticks; zero would mean no time-out at all.
    timeval limit{};
    limit.tv_usec = 1;
    return Succeeded(setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
}

int PendingError(const Socket& socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return ErrorFromErrno(errno);
    }
    return ErrorFromErrno(error);
}

int LocalPort(const Socket& socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        RecordErrno();
        return -1;
    }
    return ntohs(local.sin_port);
}

ssize_t Send(const Socket& socket, const void* data, std::size_t length) {
    ssize_t sent;
    do {
        sent = send(socket.fd(), data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        RecordErrno();
    }
    return sent;
}

ssize_t Receive(const Socket& socket, void* buffer, std::size_t size) {
    return ReceiveWithFlags(socket, buffer, size, 0);
}

bool SendAll(const Socket& socket, const void* data, std::size_t length) {
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t sent = Send(socket, next, length);
        if (sent < 0) {
            return false;
        }
        next += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::string DottedAddress(uint32_t address) {
    in_addr value{};
    value.s_addr = address;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

uint32_t ParseAddress(const char* text) {
    return inet_addr(text);
}

bool ResolveHost(const std::string& host, uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    int result = getaddrinfo(host.c_str(), nullptr, &hints, &results);
    if (result != 0) {
        SetLastSocketError(ErrorFromLookup(result, errno));
        return false;
    }
    *address = reinterpret_cast<sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(results);
    return true;
}

std::string LocalHostName() {
    char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof name) != 0) {
        RecordErrno();
        return {};
    }
    name[sizeof name - 1] = '\0';
    return name;
}

void IgnoreBrokenPipes() {
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace net

namespace net {

Readiness WaitReady(const Socket& socket, bool forWrite, int timeoutMs) {
    pollfd entry{socket.fd(), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int result = poll(&entry, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (result > 0) {
        return Readiness::Ready;
    }
    if (result == 0 || errno == EINTR) {
        return Readiness::TimedOut;
    }
    RecordErrno();
    return Readiness::Failed;
}

bool WaitForHangUp(const Socket& socket, int timeoutMs) {
    // POLLRDHUP: the peer's FIN, also behind data nobody has read yet, which POLLIN cannot tell.
    pollfd entry{socket.fd(), POLLRDHUP, 0};
    int result = poll(&entry, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (result < 0) {
        return errno != EINTR;
    }
    return result > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool SetReuseAddress(const Socket& socket) {
    int on = 1;
    return Succeeded(setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
}

void Shutdown(const Socket& socket) {
    if (socket.valid()) {
        shutdown(socket.fd(), SHUT_RDWR);
    }
}

int WaitReadable(const Socket* const* sockets, bool* ready, int count, int timeoutMs) {
    WaitItem items[8];
    if (count < 0 || count > 8) {
        SetLastSocketError(10022);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        items[i].socket = sockets[i];
        items[i].read = true;
    }
    // Hang-ups and errors count as readable: the next receive sees the end or the failure.
    const int result = WaitForEvents(items, count, timeoutMs);
    if (result >= 0) {
        for (int i = 0; i < count; ++i) {
            ready[i] = items[i].readable;
        }
    }
    return result;
}

SplicePipe::~SplicePipe() {
    if (readFd_ >= 0) {
        close(readFd_);
        close(writeFd_);
    }
}

bool SplicePipe::Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        RecordErrno();
        return false;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    return true;
}

ssize_t SplicePipe::Fill(const Socket& from, std::size_t length) {
    ssize_t moved;
    do {
        moved = splice(from.fd(), nullptr, writeFd_, nullptr, length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        RecordErrno();
    }
    return moved;
}

ssize_t SplicePipe::Drain(const Socket& to, std::size_t length, bool more) {
    const unsigned flags = SPLICE_F_MOVE | (more ? SPLICE_F_MORE : 0);
    ssize_t moved;
    do {
        moved = splice(readFd_, nullptr, to.fd(), nullptr, length, flags);
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        RecordErrno();
    }
    return moved;
}

ssize_t ReceiveNow(const Socket& socket, void* buffer, std::size_t size) {
    return ReceiveWithFlags(socket, buffer, size, MSG_DONTWAIT);
}

ssize_t PeekNow(const Socket& socket, void* buffer, std::size_t size) {
    return ReceiveWithFlags(socket, buffer, size, MSG_DONTWAIT | MSG_PEEK);
}

void ShutdownSend(const Socket& socket) {
    if (socket.valid()) {
        shutdown(socket.fd(), SHUT_WR);
    }
}

int WaitForEvents(WaitItem* items, int count, int timeoutMs) {
    pollfd entries[kMostWaitItems];
    if (count < 0 || count > kMostWaitItems) {
        SetLastSocketError(10022);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const short events =
            static_cast<short>((items[i].read ? POLLIN : 0) | (items[i].write ? POLLOUT : 0));
        entries[i] = pollfd{items[i].socket->fd(), events, 0};
    }
    int result;
    do {
        result = poll(entries, static_cast<nfds_t>(count), timeoutMs);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        RecordErrno();
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const short revents = entries[i].revents;
        const bool trouble = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        items[i].readable = items[i].read && ((revents & POLLIN) != 0 || trouble);
        items[i].writable = items[i].write && ((revents & POLLOUT) != 0 || trouble);
    }
    return result;
}

void PushPending(const Socket& socket) {
    // Clearing TCP_CORK pushes the pending frames under the socket's usual Nagle rule.
    int off = 0;
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

long RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(limit.rlim_cur);
}

}  // namespace net
