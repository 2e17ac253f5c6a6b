// Connect-time blending and the automatic sort.
#include "relay/ping_update.h"

#include "state/clock.h"
#include "state/ordering.h"
#include "state/proxy_list.h"
#include "state/settings.h"

namespace {

constexpr int32_t kAutoSortIntervalMs = 5000;

AutoSortTimer autoSortTimer;

}  // namespace

int32_t BlendPing(int32_t oldMs, int32_t sampleMs) {
    // 64-bit: a huge pingMs from a hand-edited list must not wrap into a negative, "fastest" time.
    return static_cast<int32_t>((static_cast<int64_t>(sampleMs) + 9 * static_cast<int64_t>(oldMs)) / 10);
}

bool AutoSortTimer::Due(uint32_t nowMs) {
    if (!started_.exchange(true)) {
        lastSortMs_ = nowMs;
    }
    if (static_cast<int32_t>(nowMs - lastSortMs_.load()) > kAutoSortIntervalMs) {
        lastSortMs_ = nowMs;
        return true;
    }
    return false;
}

void UpdatePing(uint32_t address, int32_t port, int32_t sampleMs) {
    {
        ProxyUseLock lock;
        if (ProxyRecord* record = FindByEndpoint(address, port)) {
            record->pingMs = BlendPing(record->pingMs, sampleMs);
        }
    }
    if (AutoSort != 0 && autoSortTimer.Due(NowMs())) {
        SortProxyList();
    }
}
