// The socket layer over POSIX sockets.
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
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

bool Listen(const Socket& socket, int backlog) { return Succeeded(listen(socket.fd(), backlog)); }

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
    ssize_t received;
    do {
        received = recv(socket.fd(), buffer, size, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        RecordErrno();
    }
    return received;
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

uint32_t ParseAddress(const char* text) { return inet_addr(text); }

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

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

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

void Shutdown(const Socket& socket) {
    if (socket.valid()) {
        shutdown(socket.fd(), SHUT_RDWR);
    }
}

}  // namespace net
