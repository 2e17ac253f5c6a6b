// Small network helpers for tests. Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/socket.h"

// The address of a loopback text such as "127.0.0.2" (network byte order).
uint32_t Loopback(const char* dotted = "127.0.0.1");

// A port that nothing uses right now, on `address` nor on any other local address.
int FreePort(const char* address = "127.0.0.1");

// A blocking client connection; an invalid socket when the connect fails.
net::Socket ConnectTo(const char* address, int port);

// True once a connection to the port succeeds, false when `timeout` passed first.
bool WaitForPort(const char* address, int port, std::chrono::milliseconds timeout);

// Polls `condition` every few milliseconds until it holds or `timeout` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Reads until the peer closes, `limit` bytes arrived or `timeout` passed.
std::string ReadUntilClosed(const net::Socket& socket, std::chrono::milliseconds timeout,
                            std::size_t limit = SIZE_MAX);

// True when the peer closes the connection (or resets it) within `timeout`.
bool WaitForClose(const net::Socket& socket, std::chrono::milliseconds timeout);

// A connected pair of TCP sockets on loopback: the client end and the end a server accepted.
struct ConnectedPair {
    net::Socket client;
    net::Socket accepted;
};
ConnectedPair MakeConnectedPair(const char* address = "127.0.0.1");

// Sends `text` whole; false on failure.
bool SendText(const net::Socket& socket, const std::string& text);

// Reads until `length` bytes arrived, the peer closed or `timeout` passed.
std::string ReadExactly(const net::Socket& socket, std::size_t length, std::chrono::milliseconds timeout);
