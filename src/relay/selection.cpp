// Choosing the upstream proxy.
#include "relay/selection.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "state/proxy_list.h"
#include "state/settings.h"

int32_t lastChosenIndex = 0;

namespace {

std::atomic<RandomSource*> installedRandom{nullptr};

// The positions of the eligible records in ascending order, so that a scan looks at nothing
// else: with thousands of proxies that do not answer, a choice costs what it costs with none.
// Rebuilt when the list's generation or ConnectSelection has changed since. Under the list lock.
struct EligibleIndex {
    uint64_t generation = 0;  // of the list it was built from; 0: none
    int32_t connectSelection = 0;
    std::unique_ptr<int32_t[]> positions;
    int32_t capacity = 0;
    int32_t size = 0;
};
EligibleIndex eligible;

// False when memory for the index cannot be had; the scan then looks at every record.
bool BuildEligibleIndex(uint64_t generation, int32_t connectSelection) {
    const int32_t count = ProxyList::Count();
    const ProxyRecord* records = ProxyList::Records();
    if (eligible.capacity < count || !eligible.positions) {
        eligible.positions.reset(new (std::nothrow) int32_t[std::max(count, 1)]);
        if (!eligible.positions) {
            eligible.generation = 0;
            eligible.capacity = 0;
            return false;
        }
        eligible.capacity = std::max(count, 1);
    }
    eligible.size = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (IsEligible(records[i], connectSelection)) {
            eligible.positions[eligible.size++] = i;
        }
    }
    eligible.generation = generation;
    eligible.connectSelection = connectSelection;
    return true;
}

// Of `steps` candidates in the order of the scan (positionAt(step): a record's position, or -1
// for one that cannot be chosen), the one with the fewest open connections, the first of them on
// a tie; an idle one ends the scan at once.
template <typename PositionAt>
int32_t LeastBusy(int32_t steps, PositionAt positionAt) {
    const ProxyRecord* records = ProxyList::Records();
    int32_t best = -1;
    int32_t chosen = -1;
    for (int32_t step = 0; step < steps; ++step) {
        const int32_t cursor = positionAt(step);
        if (cursor < 0) {
            continue;
        }
        const ProxyRecord& record = records[cursor];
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

// The scan over every record, for a caller that holds the ordinary lock and may be changing the
// list meanwhile, so that no index can be trusted.
int32_t ScanEveryRecord(int32_t start) {
    const int32_t count = ProxyList::Count();
    const ProxyRecord* records = ProxyList::Records();
    return LeastBusy(count, [&](int32_t step) {
        const int32_t cursor = (start + step) % count;
        return IsEligible(records[cursor]) ? cursor : -1;
    });
}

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
    const uint64_t generation = ProxyList::Generation();
    const int32_t connectSelection = ConnectSelection.load();
    if (generation == 0 ||
        ((eligible.generation != generation || eligible.connectSelection != connectSelection) &&
         !BuildEligibleIndex(generation, connectSelection))) {
        return ScanEveryRecord(start);
    }
    // The eligible records in the order of the scan over the whole list: from the first at or
    // after the start to the end, then from the top.
    const int32_t* positions = eligible.positions.get();
    const int32_t size = eligible.size;
    const int32_t first =
        static_cast<int32_t>(std::lower_bound(positions, positions + size, start) - positions);
    return LeastBusy(size, [&](int32_t step) { return positions[(first + step) % size]; });
}

UpstreamChoice ChooseUpstream() {
    UpstreamChoice choice;
    // The choice changes nothing in the list; the relay thread counts the connection later. The
    // lock also guards lastChosenIndex, since threads that hold a browser choose too.
    ProxyUseLock lock;
    int32_t start = StartIndex(ConnectOrder, lastChosenIndex);
    lastChosenIndex = start;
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
