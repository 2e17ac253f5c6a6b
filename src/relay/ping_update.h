// The connect time of every real connection, blended into its proxy's pingMs, and the automatic
// sort of the list that follows it.
#pragma once

#include <atomic>
#include <cstdint>

// What a failed connect counts as.
inline constexpr int32_t kFailedConnectMs = 99999;

// (sample + 9 * old) / 10, truncated toward zero: each connect moves pingMs a tenth of the way.
int32_t BlendPing(int32_t oldMs, int32_t sampleMs);

// When the automatic sort is due: it starts counting at the first connect made with AutoSort on,
// and is due at a connect more than 5000 ms after the last sort (or that first connect). Shared by
// the relay threads without a lock; two threads that both decide to sort only sort twice.
class AutoSortTimer {
public:
    // True when a sort is due at `nowMs`; it then counts from `nowMs`.
    bool Due(uint32_t nowMs);

private:
    std::atomic<bool> started_{false};
    std::atomic<uint32_t> lastSortMs_{0};
};

// Blends `sampleMs` into the pingMs of the first record from index 0 with this address and port
// (no match, no change) and, when AutoSort is on, sorts the list if it is due.
void UpdatePing(uint32_t address, int32_t port, int32_t sampleMs);
