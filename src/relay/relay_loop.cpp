// The copy loop.
#include "relay/relay_loop.h"

#include <cstring>
#include <new>
#include <string>

#include "net/network_error.h"
#include "relay/transfer_rate.h"
#include "state/activity_table.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/proxy_health.h"
#include "state/settings.h"

namespace {

constexpr int kWakeMs = 1000;
constexpr int kInvalidArgument = 10022;  // WSAEINVAL, from EINVAL
constexpr int kPassesWithoutWait = 8;

// The idle limit, while bDropConnectionTimeout is on: a pass or a send that `moved` bytes at `now`
// restarts the count; false once nothing has moved for longer than the limit.
bool WithinIdleLimit(IdleWatch& watch, bool moved, uint32_t now) {
    if (moved) {
        watch.lastActivity = now;
        return true;
    }
    return static_cast<int32_t>(now - watch.lastActivity) <= watch.limitMs;
}

// Tells a send that cannot go on whether to keep waiting: the relay ends on quitFlag, and on the
// idle limit. Bytes that went out since the last wake-up count as activity, so a browser that
// reads slowly is kept.
bool KeepWaitingToSend(IdleWatch& watch, bool progressed) {
    if (quitFlag) {
        return false;
    }
    return bDropConnectionTimeout == 0 || WithinIdleLimit(watch, progressed, NowMs());
}

// Sends `length` bytes through `sendSome` (one blocking call on a socket with a send time-out of
// kWakeMs, yielding the bytes it moved, or -1 with the error recorded). A call that cannot finish
// returns when the time-out runs out, so the send wakes once a second for the idle limit and
// quitFlag, and a browser that stops reading cannot hold the relay for ever; while bytes flow it
// costs nothing beyond the blocking send it always was. False when the relay must end.
template <typename SendSome>
bool SendBounded(std::size_t length, IdleWatch& watch, SendSome sendSome) {
    while (length > 0) {
        ssize_t sent = sendSome(length);
        if (sent < 0) {
            if (net::LastSocketError() != net::kWouldBlock) {
                return false;
            }
            sent = 0;
        } else if (sent == 0) {
            return false;  // a socket that takes no bytes and reports no error: give up on it
        }
        length -= static_cast<std::size_t>(sent);
        if (length > 0 && !KeepWaitingToSend(watch, sent > 0)) {
            return false;
        }
    }
    return true;
}

void MarkNetworkActivity() {
    // Every relay thread writes the flag on every read; reading first keeps the cache line shared
    // while it is already set.
    if (!networkActivity.load(std::memory_order_relaxed)) {
        networkActivity.store(true, std::memory_order_relaxed);
    }
}

// The step through the buffer: the fallback when splicing is not possible, and the way past an
// urgent byte, which a receive steps over while splice cannot.
int32_t CopyOnce(char* buffer, const net::Socket& from, const net::Socket& to, IdleWatch& watch) {
    ssize_t received = net::ReceiveNow(from, buffer, kRelayBufferBytes);
    if (received < 0) {
        return net::LastSocketError() == net::kWouldBlock ? kNothingYet : kRelayEnds;
    }
    if (received == 0) {
        return kRelayEnds;
    }
    MarkNetworkActivity();
    const char* next = buffer;
    auto sendSome = [&](std::size_t left) {
        ssize_t sent = net::Send(to, next, left);
        if (sent > 0) {
            next += sent;
        }
        return sent;
    };
    if (!SendBounded(static_cast<std::size_t>(received), watch, sendSome)) {
        return kRelayEnds;
    }
    return static_cast<int32_t>(received);
}

// The browser's step towards a proxy that is sent credentials: through the buffer and the
// request-head reader, which puts them in every head. Returns the browser's bytes taken, or
// kRelayEnds also when the reader can frame the stream no further (what came out before that
// has gone). `out` is the step's own room, kept from one step to the next.
int32_t ForwardThroughHeads(char* buffer, RequestHeads& heads, std::string& out, const net::Socket& from,
                            const net::Socket& to, IdleWatch& watch) {
    const ssize_t received = net::ReceiveNow(from, buffer, kRelayBufferBytes);
    if (received < 0) {
        return net::LastSocketError() == net::kWouldBlock ? kNothingYet : kRelayEnds;
    }
    if (received == 0) {
        return kRelayEnds;
    }
    MarkNetworkActivity();
    out.clear();
    const RequestHeads::Status status =
        heads.Feed(std::string_view(buffer, static_cast<std::size_t>(received)), out);
    const char* next = out.data();
    auto sendSome = [&](std::size_t left) {
        ssize_t sent = net::Send(to, next, left);
        if (sent > 0) {
            next += sent;
        }
        return sent;
    };
    if (!SendBounded(out.size(), watch, sendSome) || status == RequestHeads::Status::Broken ||
        status == RequestHeads::Status::TooLong) {
        return kRelayEnds;
    }
    return static_cast<int32_t>(received);
}

}  // namespace

bool RelayBuffer::Allocate() {
    buffer_.reset(new (std::nothrow) char[kRelayBufferBytes]);
    return buffer_ != nullptr;
}

void RelayBuffer::WantPipe() {
    if (pipeState_ == PipeState::NotWanted) {
        pipeState_ = PipeState::Wanted;
    }
}

net::SplicePipe* RelayBuffer::Pipe() {
    if (pipeState_ == PipeState::Wanted) {
        pipeState_ = pipe_.Open() ? PipeState::Open : PipeState::Unusable;
    }
    return pipeState_ == PipeState::Open ? &pipe_ : nullptr;
}

int32_t ForwardOnce(RelayBuffer& buffer, const net::Socket& from, const net::Socket& to, IdleWatch& watch,
                    bool* held, bool* full) {
    if (full != nullptr) {
        *full = false;
    }
    net::SplicePipe* pipe = buffer.Pipe();
    if (pipe == nullptr) {
        int32_t sent = CopyOnce(buffer.data(), from, to, watch);
        if (static_cast<std::size_t>(sent) == kRelayBufferBytes) {
            buffer.WantPipe();
            if (full != nullptr) {
                *full = true;
            }
        }
        return sent;
    }
    ssize_t received = pipe->Fill(from, kSpliceStepBytes);
    if (received == 0) {
        // Either the peer has closed or an urgent byte is next; a receive tells the two apart.
        return CopyOnce(buffer.data(), from, to, watch);
    }
    if (received < 0) {
        switch (net::LastSocketError()) {
            case net::kWouldBlock:
                return kNothingYet;
            case kInvalidArgument:
                // This pair of sockets cannot splice, and nothing has moved yet: copy from now on.
                buffer.DropPipe();
                return CopyOnce(buffer.data(), from, to, watch);
            default:
                return kRelayEnds;
        }
    }
    MarkNetworkActivity();
    // A full step means more bytes are probably queued behind it: let TCP build whole segments
    // of them instead of one segment per step.
    const bool wholeStep = static_cast<std::size_t>(received) == kSpliceStepBytes;
    const bool more = held != nullptr && wholeStep;
    auto drainSome = [&](std::size_t left) { return pipe->Drain(to, left, more); };
    if (!SendBounded(static_cast<std::size_t>(received), watch, drainSome)) {
        return kRelayEnds;
    }
    if (held != nullptr) {
        *held = more;
    }
    if (full != nullptr) {
        *full = wholeStep;
    }
    return static_cast<int32_t>(received);
}

void RunRelay(RelaySession& session) {
    const uint32_t address = session.proxyAddress;
    const int32_t port = session.proxyPort;
    int slot = ActivityTable::Acquire();
    ActivityTable::SetText(slot, TransferText(address, port, session.accessLabel));

    RelayBuffer buffer;
    if (!buffer.Allocate()) {
        ActivityTable::Release(slot);
        return;
    }
    // Sends block at most a second at a time, so that they can give up (see SendBounded).
    // Receives do not wait, but a splice out of a blocking socket does when nothing has come: after
    // a full step the loop splices again without a wait, and where the peer has nothing more (an
    // answer that ended on a full step, an upstream that stalls) it must not wait there for ever,
    // blind to the other side and to the idle limit. A wrong guess now costs one tick.
    net::SetSendTimeout(session.browserSocket, kWakeMs);
    net::SetSendTimeout(session.upstreamSocket, kWakeMs);
    net::SetShortestReceiveTimeout(session.browserSocket);
    net::SetShortestReceiveTimeout(session.upstreamSocket);
    // The limit is read once: a connection keeps the limit it started with.
    // bDropConnectionTimeout is read anew on every pass. 64-bit, so that a hand-edited huge value
    // cannot overflow.
    uint32_t lastTick = NowMs();
    IdleWatch watch{static_cast<int64_t>(DropConnectionTimeout.load()) * 1000, lastTick};
    float rate = 0.0f;
    TransferLine line(net::DottedAddress(address).c_str(), port, session.accessLabel);
    // A proxy that is sent credentials has the browser's bytes go through the request-head reader
    // until they become a tunnel's; every other byte, and every byte of a plain proxy, is copied
    // (or spliced) as it comes.
    RequestHeads* heads = session.requestHeads.get();
    std::string rewritten;
    char shown[TransferLine::kSize] = "";

    // Urgent (out-of-band) data is never read, so the wait does not ask for it: a pending urgent
    // byte would otherwise wake every wait at once and the loop would spin until the connection
    // ends. Hang-ups and errors still wake the wait and end the relay at the next receive.
    const net::Socket* sockets[2] = {&session.browserSocket, &session.upstreamSocket};
    // held[i]: TCP may hold back a partial segment on sockets[i]; it is pushed before the loop
    // waits, so that no byte waits for the next one. full[i]: the last step from sockets[i]
    // filled the buffer, so more is probably queued there; the next pass takes it without a
    // wait, for at most a few passes in a row, so that the other side is still looked at.
    // The browser's first bytes, its request, are usually there before the relay starts: the
    // first pass looks for them without a wait.
    bool held[2] = {false, false};
    bool full[2] = {true, false};
    int passesWithoutWait = 0;
    for (;;) {
        bool ready[2] = {full[0], full[1]};
        if ((full[0] || full[1]) && passesWithoutWait < kPassesWithoutWait) {
            ++passesWithoutWait;
        } else {
            passesWithoutWait = 0;
            int woken = net::WaitReadable(sockets, ready, 2, held[0] || held[1] ? 0 : kWakeMs);
            if (woken == 0 && (held[0] || held[1])) {
                for (int i = 0; i < 2; ++i) {
                    if (held[i]) {
                        net::PushPending(*sockets[i]);
                        held[i] = false;
                    }
                }
                woken = net::WaitReadable(sockets, ready, 2, kWakeMs);
            }
            if (woken < 0) {
                ReportNetworkError("Error in select()");
                break;
            }
        }
        int32_t moved = 0;
        bool ended = false;
        for (int from = 0; from < 2 && !ended; ++from) {
            full[from] = false;
            if (!ready[from]) {
                continue;
            }
            const int to = 1 - from;
            bool wholeStep = false;
            int32_t sent = 0;
            if (from == 0 && heads != nullptr && !heads->Opaque()) {
                sent = ForwardThroughHeads(buffer.data(), *heads, rewritten, *sockets[from], *sockets[to],
                                           watch);
                wholeStep = static_cast<std::size_t>(sent) == kRelayBufferBytes;
            } else {
                sent = ForwardOnce(buffer, *sockets[from], *sockets[to], watch, &held[to], &wholeStep);
            }
            if (sent == kRelayEnds) {
                ended = true;
            } else if (sent > 0) {
                moved += sent;
                full[from] = wholeStep;
                if (from == 1 && session.replyAwaited) {
                    session.replyAwaited = false;
                    NoteProxySuccess(address, port);
                }
            }
        }
        if (ended) {
            break;
        }
        uint32_t now = NowMs();
        if (bDropConnectionTimeout != 0 && !WithinIdleLimit(watch, moved > 0, now)) {
            break;
        }
        int32_t elapsed = static_cast<int32_t>(now - lastTick);
        lastTick = now;
        rate = NextRate(rate, moved, elapsed);
        const char* text = line.With(rate);
        // An unchanged line is not written again: the front end would redraw for nothing.
        if (std::strcmp(text, shown) != 0) {
            ActivityTable::SetText(slot, text);
            std::strcpy(shown, text);
        }
    }
    ActivityTable::Release(slot);
}
