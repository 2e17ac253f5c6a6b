// The two-way copy of a relayed connection: bytes from the browser go to the proxy and back,
// unchanged and unparsed, until either side ends, with a live status line and its rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/socket.h"
#include "relay/relay_session.h"

// The most one transfer step moves.
inline constexpr std::size_t kRelayBufferBytes = 16384;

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

// One transfer step: receives up to 16384 bytes from `from` without waiting, sets networkActivity
// and sends them all to `to`, waiting as a blocking send does. Returns the bytes sent, kRelayEnds
// when the peer closed or a receive or send failed, or kNothingYet. With `held` given, a full step
// may leave a partial TCP segment held back for the bytes that follow; *held then says so, and the
// caller must net::PushPending `to` before it waits.
int32_t ForwardOnce(RelayBuffer& buffer, const net::Socket& from, const net::Socket& to,
                    bool* held = nullptr);

// The copy loop between the session's two connected sockets, with the "transfer from ..." status
// line and its rate. Wakes at least once a second so that the idle limit (DropConnectionTimeout,
// read once at the start, while bDropConnectionTimeout is on) and the decaying rate apply on time.
// Leaves both sockets open for the caller to close.
void RunRelay(RelaySession& session);
