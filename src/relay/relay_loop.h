// The two-way copy of a relayed connection: bytes from the browser go to the proxy and back,
// unchanged and unparsed, until either side ends, with a live status line and its rate. Only a
// proxy that is sent credentials has the browser's request heads read, to put them in each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/socket.h"
#include "relay/relay_session.h"

// The most one transfer step moves through the buffer.
inline constexpr std::size_t kRelayBufferBytes = 16384;
// The most one transfer step moves through the pipe: a pipe's usual capacity. Bulk data then
// costs a quarter of the steps, each still one receive and one send.
inline constexpr std::size_t kSpliceStepBytes = 65536;

// What one connection moves its bytes through: its one 16384-byte buffer, used for both
// directions, and, once a step has filled the buffer, a pipe through which splice() moves the
// bytes without copying them into the process. Short exchanges never pay for the pipe.
class RelayBuffer {
public:
    // False when the buffer could not be had.
    bool Allocate();
    char* data() { return buffer_.get(); }
    // Asks for the pipe from the next step on (the connection carries bulk data).
    void WantPipe();
    // The pipe, opened on first use after WantPipe; nullptr while the buffer carries the bytes.
    net::SplicePipe* Pipe();
    // Stops splicing for this connection (the sockets do not support it).
    void DropPipe() { pipeState_ = PipeState::Unusable; }

private:
    enum class PipeState { NotWanted, Wanted, Open, Unusable };
    std::unique_ptr<char[]> buffer_;
    net::SplicePipe pipe_;
    PipeState pipeState_ = PipeState::NotWanted;
};

// What ForwardOnce yields besides a byte count: the relay must end, or nothing could be
// received now (nothing has arrived yet, or only an urgent byte, which is never read).
inline constexpr int32_t kRelayEnds = 0;
inline constexpr int32_t kNothingYet = -1;

// The idle limit of one connection and its last activity, which the copy loop and its sends
// both keep up to date.
struct IdleWatch {
    int64_t limitMs;        // DropConnectionTimeout as the connection read it at its start
    uint32_t lastActivity;  // clock reading of the last pass or send that moved bytes
};

// One transfer step: receives up to 16384 bytes from `from` without waiting (65536 once the
// connection splices), sets networkActivity and sends them all to `to` (a socket with a send
// time-out of a second). While `to` takes nothing the send waits for room, waking at least once a
// second: it gives up on quitFlag, or, while bDropConnectionTimeout is on, when nothing has moved
// for longer than the idle limit; bytes that went out count as activity in `watch`. Returns the
// bytes sent, kRelayEnds when the peer closed, a receive or send failed or the send gave up, or
// kNothingYet. With `held` given, a full step may leave a partial TCP segment held back for the
// bytes that follow; *held then says so, and the caller must net::PushPending `to` before it
// waits. With `full` given, *full says whether the step moved all a step can, so that more is
// probably queued behind it.
int32_t ForwardOnce(RelayBuffer& buffer, const net::Socket& from, const net::Socket& to, IdleWatch& watch,
                    bool* held = nullptr, bool* full = nullptr);

// The copy loop between the session's two connected sockets, with the "transfer from ..." status
// line and its rate. Wakes at least once a second, also while a send waits for room, so that the
// idle limit (DropConnectionTimeout, read once at the start, while bDropConnectionTimeout is on)
// and the decaying rate apply on time; a send that cannot go on also ends on quitFlag. Gives both
// sockets a send time-out of a second and leaves them open for the caller to close. With
// session.requestHeads, the browser's bytes go through it (and through the buffer) until they are
// a tunnel's; bytes it cannot frame end the relay.
void RunRelay(RelaySession& session);
