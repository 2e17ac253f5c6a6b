// Socket operations for talking to proxies and pages that may be slow, silent or gone: each one
// gives up when its time is out or the program quits, so no test blocks for longer than TimeOut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/socket.h"

// The poll interval of the send and receive loops: a test notices its deadline and the quit flag
// within this time.
inline constexpr int kPollIntervalMs = 10;

// A non-blocking IPv4 stream socket with a hard close. On failure the reason has been reported
// ("Can't create socket", "ioctlsocket() failed", "Can't set socket options") and the handle is
// invalid.
net::Socket OpenTestSocket();

// SO_LINGER on with time 0, so that a close resets the connection at once. False after reporting
// "Can't set socket options".
bool SetHardClose(const net::Socket& socket);

// Connects the non-blocking socket to the address (network order) and port within TimeOut
// seconds. False on a timeout or a failure, with the reason as the thread's last socket error; a
// refused connect ends the wait at once, and so does the program quitting. Only a failing wait itself is
// reported ("select() failed!").
bool ConnectWithTimeout(const net::Socket& socket, uint32_t address, int port);

// Milliseconds left of an exchange that began at `startMs` and may last TimeOut seconds in all
// (TimeOut x 1000 + start - now); 0 or less when the time is up.
int32_t ExchangeDeadline(uint32_t startMs);

// Sends all `length` bytes within `deadlineMs`. True when they went out, and also when the program
// is quitting (so that the caller's loop ends); false when the deadline is 0 or less, passes, or
// the connection fails.
bool SendWithDeadline(const net::Socket& socket, const char* data, std::size_t length, int32_t deadlineMs);

// Receives up to `size` bytes within `deadlineMs`: the number of bytes (> 0); 0 when the peer
// closed, on an error, when the program quits or when the deadline is 0 or less; -1 when the
// deadline passed with nothing received.
int ReceiveWithDeadline(const net::Socket& socket, char* buffer, int size, int32_t deadlineMs);
