// The connect-back listener: while a connect-back anonymity test runs, it accepts on LocalAnonPort
// on every local address, reads the one request head that each proxy forwards back to this
// machine and files it in the CaptureStore under the address the connection came from. It never
// answers: the connection is reset as soon as the head is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "net/socket.h"

// Set while the listener is meant to run.
extern std::atomic<bool> connectBackActive;

// Listen backlog, and the reader's buffer: at most 16383 bytes are kept so that a terminating
// zero always fits, and reading stops once 16374 are held.
inline constexpr int kConnectBackBacklog = 32;
inline constexpr int kCaptureBufferBytes = 16384;
inline constexpr int kCaptureEnoughBytes = 16374;

// Readers running at once; a connection beyond them is reset at once. A batch waits for at most
// 51 connections back at a time (MaxThreads at most 50, plus one), so this leaves room for a
// proxy that connects twice, while a flood on the port (it is open on every address) cannot make
// a thread for each connection.
inline constexpr int kMaxConnectBackReaders = 64;

// Starts the listener in the connect-back test mode (AnonymityTestVia 1); in any other mode, or
// while it already runs, does nothing more than count the caller in. False only when it was
// needed and could not start; the reason has been shown (the port is taken or cannot be bound, or
// no socket could be had), and the caller is not counted.
bool StartConnectBackListener();

// Counts one caller out; when it was the last (or none was counted), stops the listener and
// returns once its port is free again. Readers still running finish on their own within their
// deadline. Tests that overlap (a batch, or the next single test, while a single test that the
// user gave up on runs on) thus keep the listener until the last of them ends.
void StopConnectBackListener();

// The reader of one accepted connection (non-blocking, hard close): reads a request head within
// TimeOut seconds and files what it got under `peerAddress`, unless the time ran out; then closes.
void ReadCapture(net::Socket connection, uint32_t peerAddress);

// ReadCapture's buffer and its rule for when a head is complete, apart from the socket, since the
// bytes come from whatever connects to the port. Each receive puts its bytes at Space(), at most
// Room() of them, and hands their count to Received.
class CaptureBuffer {
public:
    CaptureBuffer() : bytes_(kCaptureBufferBytes) {}
    char* Space() { return bytes_.data() + held_; }
    // Never the buffer's last byte, which the terminating zero keeps.
    int Room() const { return kCaptureBufferBytes - 1 - held_; }
    // Adds `count` (1 ... Room()) received bytes and terminates them. True when reading stops: the
    // blank line "\r\n\r\n" is held (searched from the start, up to the first zero byte) or at
    // least kCaptureEnoughBytes are.
    bool Received(int count);
    const char* Data() const { return bytes_.data(); }
    int Held() const { return held_; }

private:
    std::vector<char> bytes_;
    int held_ = 0;
};

// How many readers are still running (tests wait for them before they end).
int ConnectBackReadersRunning();

// How many accepts have failed since the program started, a stop's own included (for tests).
int ConnectBackAcceptFailures();
