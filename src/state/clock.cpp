// The millisecond clock and its test seam.
#include "state/clock.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<Clock*> installed{nullptr};

uint32_t SystemNowMs() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

uint32_t NowMs() {
    Clock* clock = installed.load(std::memory_order_acquire);
    return clock != nullptr ? clock->NowMs() : SystemNowMs();
}

void SetClock(Clock* clock) { installed.store(clock, std::memory_order_release); }
