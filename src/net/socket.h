// The socket layer: IPv4 TCP sockets behind an owning handle, with every failure recorded as the
// thread's last socket error in the WinSock numbering (net/socket_error.h). Addresses are 32-bit
// values in network byte order, as ProxyRecord keeps them; ports are host-order integers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "net/socket_error.h"

namespace net {

// Owns one descriptor and closes it when it goes; never copied.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : fd_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Hands the descriptor over to the caller.
    int Release();
    // Shuts both directions down, then closes. Harmless on an invalid handle.
    void ShutdownAndClose();
    void Close();

private:
    int fd_ = -1;
};

// A new IPv4 stream socket (close-on-exec); an invalid handle on failure.
Socket CreateTcpSocket();

bool Bind(const Socket& socket, uint32_t address, int port);
bool Listen(const Socket& socket, int backlog);
// Accepts one connection, blocking unless the socket is non-blocking. The peer's address goes to
// `peerAddress` when given. Interrupted calls are retried.
Socket Accept(const Socket& socket, uint32_t* peerAddress = nullptr);
// A blocking connect (a non-blocking socket fails with kWouldBlock while it connects).
bool Connect(const Socket& socket, uint32_t address, int port);
bool SetNonBlocking(const Socket& socket, bool on);
// SO_LINGER on with time 0: a close discards unsent data and resets the connection.
bool SetLingerZero(const Socket& socket);
// SO_SNDTIMEO: a blocking send (or splice into the socket) that can move nothing for `ms` fails
// with kWouldBlock, or returns the bytes it moved by then.
bool SetSendTimeout(const Socket& socket, int ms);
// SO_RCVTIMEO of one tick of the kernel's clock (a few milliseconds at most): a blocking receive,
// or a splice out of the socket, that finds nothing gives up after that tick with kWouldBlock.
bool SetShortestReceiveTimeout(const Socket& socket);
// The error pending on the socket (SO_ERROR) in the WinSock numbering; 0 when none.
int PendingError(const Socket& socket);
// The socket's local port, or -1.
int LocalPort(const Socket& socket);

// One send or receive call; -1 on failure with the error recorded (kWouldBlock on a non-blocking
// socket that cannot go on now). Send never raises SIGPIPE; interrupted calls are retried.
ssize_t Send(const Socket& socket, const void* data, std::size_t length);
ssize_t Receive(const Socket& socket, void* buffer, std::size_t size);
// Sends everything, looping over partial sends; false on the first failure.
bool SendAll(const Socket& socket, const void* data, std::size_t length);

// The dotted text of an address.
std::string DottedAddress(uint32_t address);
// A dotted address text to an address; kNoAddress when the text is not one (the classic inet_addr
// rule, which also reads 255.255.255.255 as kNoAddress).
inline constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
uint32_t ParseAddress(const char* text);
// The first IPv4 address of `host` (a name or a dotted text); false with the lookup error recorded.
bool ResolveHost(const std::string& host, uint32_t* address);
// The machine's host name; empty with the error recorded on failure.
std::string LocalHostName();

// Makes a send on a connection the peer closed fail with an error instead of ending the process.
void IgnoreBrokenPipes();

}  // namespace net

namespace net {

enum class Readiness { Ready, TimedOut, Failed };

// Waits up to `timeoutMs` (0: just look) for the socket to accept a send (`forWrite`) or to have
// something to read; an error or hang-up pending on the socket counts as ready, so that the next
// call reports it. Failed records the error; an interrupted wait is TimedOut, the caller loops.
Readiness WaitReady(const Socket& socket, bool forWrite, int timeoutMs);

// Waits up to `timeoutMs` for the peer to give up the connection: it shut its sending side down
// or reset the connection. Unread data, which a peer that waits for an answer has usually sent,
// does not end the wait. True when the peer has gone (or the socket failed).
bool WaitForHangUp(const Socket& socket, int timeoutMs);

// Shuts both directions down and keeps the descriptor: wakes a thread blocked in Accept on it,
// which then fails, while the owner still decides when to close.
void Shutdown(const Socket& socket);

// SO_REUSEADDR: on Linux a port whose old connections linger in TIME_WAIT can be bound again at
// once (what a plain bind does on Windows); a port that another socket listens on stays taken.
bool SetReuseAddress(const Socket& socket);

// Waits up to `timeoutMs` (-1: no limit) until one of `count` sockets has data, has ended or has
// failed; `ready[i]` tells which. Urgent data is not waited for. Returns the number of ready
// sockets, 0 when the time ran out, -1 on failure with the error recorded. Works for descriptors
// of any number (poll, not select); interrupted waits are retried.
int WaitReadable(const Socket* const* sockets, bool* ready, int count, int timeoutMs);

// A kernel pipe through which splice() moves bytes from one socket to another without copying
// them into the process. Opened on demand; closed with the object.
class SplicePipe {
public:
    SplicePipe() = default;
    ~SplicePipe();
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;

    bool Open();
    bool valid() const { return readFd_ >= 0; }
    // Moves up to `length` bytes that `from` has received into the empty pipe. A non-blocking
    // socket is never waited for; a blocking one with nothing received waits as a receive does,
    // up to its receive time-out (splice's non-blocking flag spares only the pipe). Bytes moved;
    // 0 when the peer has closed, but also when an urgent byte is next in the stream, which
    // splice cannot step over (a receive can); -1 on failure with the error recorded
    // (kWouldBlock when nothing can be moved now).
    ssize_t Fill(const Socket& from, std::size_t length);
    // Sends up to `length` of the bytes held in the pipe to `to` in one call, waiting as a
    // blocking send does: the bytes sent, which may be fewer than asked when the socket's send
    // time-out ran out; -1 on failure with the error recorded (kWouldBlock when `to` took nothing
    // before the time-out). With `more`, TCP may hold a partial segment back for the bytes that
    // follow (as with MSG_MORE); PushPending then sends it.
    ssize_t Drain(const Socket& to, std::size_t length, bool more = false);

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

// One receive that does not wait: -1 with kWouldBlock when nothing can be read now.
ssize_t ReceiveNow(const Socket& socket, void* buffer, std::size_t size);

// As ReceiveNow, but the bytes stay queued for the next receive.
ssize_t PeekNow(const Socket& socket, void* buffer, std::size_t size);

// Shuts the sending direction down: the peer reads to the end of what was sent and then sees it
// end, while bytes it still sends can be read.
void ShutdownSend(const Socket& socket);

// One socket of a wait on several: what to wait for, and what the wait found. A connect in
// progress on a non-blocking socket becomes writable when it completes or fails (PendingError
// tells which).
struct WaitItem {
    const Socket* socket = nullptr;
    bool read = false;
    bool write = false;
    bool readable = false;  // bytes, the end, or an error: the next receive tells which
    bool writable = false;  // room to send, or an error: the next send tells which
};
inline constexpr int kMostWaitItems = 16;

// Waits up to `timeoutMs` (-1: no limit) until one of `count` items (at most kMostWaitItems) is
// ready for what it waits for; hang-ups and errors count as ready for either. Returns the number of
// ready items, 0 when the time ran out, -1 on failure with the error recorded. Interrupted waits
// are retried.
int WaitForEvents(WaitItem* items, int count, int timeoutMs);

// Sends whatever TCP holds back after sends marked "more" (see SplicePipe::Drain).
void PushPending(const Socket& socket);

// Raises the soft limit of open descriptors to the hard limit (a relay holds two per connection);
// returns the limit now in force.
long RaiseDescriptorLimit();

}  // namespace net
