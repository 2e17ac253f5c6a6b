// What the soak run's two ends share: the record of every connection the load opens, which the
// upstream finds by the id in its first bytes, and the counters that make the final figures.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace soak {

enum class Kind : uint8_t { Idle = 1, Bulk = 2, Short = 3 };

// A fault the upstream carried out on a connection.
enum class Fault : uint8_t { None, Reset, Stall };

// The first bytes of every connection, through the relay to the upstream.
struct Header {
    static constexpr uint32_t kMagic = 0x4B414F53;
    uint32_t magic = kMagic;
    uint32_t id = 0;
    Kind kind = Kind::Idle;
    uint8_t unused[3] = {};
    uint64_t up = 0;    // bytes the client sends after the header (idle: none announced)
    uint64_t down = 0;  // bytes the upstream answers with
};

struct Connection {
    Connection(uint32_t id, Kind kind, uint64_t up, uint64_t down) : id(id), kind(kind), up(up), down(down) {}
    const uint32_t id;
    const Kind kind;
    const uint64_t up;
    const uint64_t down;
    std::atomic<bool> seen{false};          // the upstream has read its header
    std::atomic<Fault> fault{Fault::None};  // set before the upstream carries the fault out
};

class Ledger {
public:
    Connection& Open(Kind kind, uint64_t up, uint64_t down);
    // nullptr when no connection has that id.
    Connection* Find(uint32_t id);

private:
    std::mutex mutex_;
    std::deque<Connection> connections_;  // id - 1 is the index; kept to the end of the run
};

// How a connection ended early, as the browser side sees it.
enum class Failure {
    Refused,        // cut before the upstream read its first bytes: a closed port or a reset at accept
    UpstreamReset,  // the upstream reset it on purpose
    UpstreamStall,  // the upstream stopped on purpose and the relay dropped it at the idle limit
    DroppedEarly,   // the upstream stalled, but the relay dropped it before the idle limit
    Cut,            // ended although the upstream did nothing to it
    ConnectFailed,  // the relay did not take the connection
    Hung,           // no progress for far longer than the idle limit, or unfinished at the end
    kCount
};
inline constexpr int kFailureKinds = static_cast<int>(Failure::kCount);
// Whether a failure comes from a deliberate upstream fault (and so is no fault of the relay's).
bool Expected(Failure failure);
const char* Describe(Failure failure);

inline constexpr int kMaxProxies = 8;

struct Tally {
    std::atomic<uint64_t> bytesChecked{0};
    std::atomic<uint64_t> corruptedBytes{0};  // wrong bytes, and bytes beyond a stream's length
    std::atomic<uint64_t> corruptedHeaders{0};
    std::array<std::atomic<uint64_t>, 4> served{};  // by Kind
    std::array<std::atomic<uint64_t>, kFailureKinds> failures{};
    std::atomic<uint64_t> endedByBench{0};  // bulk transfers still running when the load stopped
    std::atomic<int64_t> stallDropMinMs{INT64_MAX};
    std::atomic<int64_t> stallDropMaxMs{0};

    // The upstream's side.
    std::array<std::atomic<uint64_t>, kMaxProxies> accepted{};
    std::atomic<uint64_t> resetsAtAccept{0};
    std::atomic<uint64_t> neverIdentified{0};  // accepted, ended before its header was complete
    std::atomic<uint64_t> listenerCloses{0};
    std::array<std::atomic<uint64_t>, 3> faultsDone{};  // by Fault

    void Fail(Failure failure) { ++failures[static_cast<int>(failure)]; }
    void Serve(Kind kind) { ++served[static_cast<int>(kind)]; }
    void StallDropped(int64_t idleMs);
};

}  // namespace soak
