// The shared record of connections and the counters.
#include "ledger.h"

namespace soak {

// Ids are handed out in order from 1, so id - 1 is always the index that Find reads. emplace_back
// on a deque leaves earlier records where they are, so the reference returned here stays valid
// while later connections are opened.
Connection& Ledger::Open(Kind kind, uint64_t up, uint64_t down) {
    std::lock_guard lock(mutex_);
    const uint32_t id = static_cast<uint32_t>(connections_.size()) + 1;
    return connections_.emplace_back(id, kind, up, down);
}

Connection* Ledger::Find(uint32_t id) {
    std::lock_guard lock(mutex_);
    // Id 0 is never handed out, and an id above the count has not been opened yet. Both give null
    // rather than an out-of-range index.
    if (id == 0 || id > connections_.size()) {
        return nullptr;
    }
    return &connections_[id - 1];
}

// Only the three outcomes of a deliberate upstream fault pass; DroppedEarly, Cut, ConnectFailed
// and Hung all count against the relay.
bool Expected(Failure failure) {
    return failure == Failure::Refused || failure == Failure::UpstreamReset ||
           failure == Failure::UpstreamStall;
}

const char* Describe(Failure failure) {
    switch (failure) {
        case Failure::Refused:
            return "refused (closed port, reset at accept)";
        case Failure::UpstreamReset:
            return "reset by the upstream mid-transfer";
        case Failure::UpstreamStall:
            return "upstream stalled, dropped at the idle limit";
        case Failure::DroppedEarly:
            return "upstream stalled, dropped BEFORE the idle limit";
        case Failure::Cut:
            return "cut without an upstream fault";
        case Failure::ConnectFailed:
            return "connect to the relay failed";
        case Failure::Hung:
            return "no progress / unfinished";
        // kCount marks the end of the list and is no failure, so it falls through to "?".
        case Failure::kCount:
            break;
    }
    return "?";
}

// A minimum and maximum kept without a lock: a failed compare_exchange_weak reloads seen, so the
// loop retries only while idleMs still beats the stored value. The minimum starts at INT64_MAX, so
// the first drop always sets it.
void Tally::StallDropped(int64_t idleMs) {
    int64_t seen = stallDropMinMs;
    while (idleMs < seen && !stallDropMinMs.compare_exchange_weak(seen, idleMs)) {
    }
    seen = stallDropMaxMs;
    while (idleMs > seen && !stallDropMaxMs.compare_exchange_weak(seen, idleMs)) {
    }
}

}  // namespace soak
