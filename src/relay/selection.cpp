// Choosing the upstream proxy.
#include "relay/selection.h"

#include <atomic>
#include <cstdlib>

#include "state/proxy_list.h"
#include "state/settings.h"

int32_t lastChosenIndex = 0;

namespace {

std::atomic<RandomSource*> installedRandom{nullptr};

}  // namespace

void SetRandomSource(RandomSource* source) {
    installedRandom.store(source, std::memory_order_release);
}

int32_t NextRandom() {
    RandomSource* source = installedRandom.load(std::memory_order_acquire);
    if (source != nullptr) {
        return source->Next();
    }
    // glibc's generator reaches 2^31-1; the range the choice was made for is that of the classic
    // 15-bit runtime generator.
    return std::rand() % 32768;
}

int32_t StartIndex(int32_t connectOrder, int32_t lastChosen) {
    switch (connectOrder) {
        case 0:
            return NextRandom();
        case 2:
            return lastChosen + 1;
        default:
            return 0;
    }
}

int32_t SelectProxy(int32_t start) {
    const int32_t count = ProxyList::Count();
    const ProxyRecord* records = ProxyList::Records();
    int32_t best = -1;
    int32_t chosen = -1;
    int32_t cursor = start;
    for (int32_t step = 0; step < count; ++step, ++cursor) {
        if (cursor >= count) {
            cursor = 0;
        }
        const ProxyRecord& record = records[cursor];
        if (!IsEligible(record)) {
            continue;
        }
        if (best < 0 || record.inUse < best) {
            best = record.inUse;
            chosen = cursor;
        }
        if (best == 0) {
            break;
        }
    }
    return chosen;
}

UpstreamChoice ChooseUpstream() {
    UpstreamChoice choice;
    int32_t start = StartIndex(ConnectOrder, lastChosenIndex);
    lastChosenIndex = start;
    ProxyListLock lock;
    const int32_t count = ProxyList::Count();
    if (count < 1) {
        choice.outcome = ChoiceOutcome::EmptyList;
        return choice;
    }
    lastChosenIndex = SelectProxy(start % count);
    if (lastChosenIndex < 0) {
        return choice;
    }
    const ProxyRecord& record = ProxyList::At(lastChosenIndex);
    choice.outcome = ChoiceOutcome::Chosen;
    choice.address = record.address;
    choice.port = record.port;
    return choice;
}
