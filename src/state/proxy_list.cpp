// The proxy list store, its eligibility rule, the endpoint lookup and the in-use counting.
#include "state/proxy_list.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "state/allocation.h"
#include "state/settings.h"

namespace {

std::unique_ptr<ProxyRecord[]> records;
int32_t count = 0;
// Both under the lock. generation starts above 0, which stands for "held by a changer".
uint64_t generation = 1;
int changers = 0;  // how deep this holder of the lock holds it through Lock

// The first record of every endpoint, by a hash of the endpoint: open addressing with linear
// probing in a table at least twice as large as the list. Under the lock.
struct EndpointIndex {
    uint64_t generation = 0;           // of the list it was built from; 0: none
    std::unique_ptr<int32_t[]> slots;  // record index, or -1 for an empty slot
    std::size_t mask = 0;              // table size - 1, the size a power of two
};
EndpointIndex endpoints;

std::size_t EndpointHash(uint32_t address, int32_t port) {
    // The splitmix64 finaliser: every bit of the address and the port reaches the low bits.
    uint64_t key = (static_cast<uint64_t>(address) << 32) | static_cast<uint32_t>(port);
    key ^= key >> 30;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 27;
    key *= 0x94D049BB133111EBull;
    return static_cast<std::size_t>(key ^ (key >> 31));
}

bool SameEndpoint(const ProxyRecord& record, uint32_t address, int32_t port) {
    return record.address == address && record.port == port;
}

// False when memory for the table cannot be had; the lookup then scans the list.
bool BuildEndpointIndex(uint64_t current) {
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(count)) {
        size *= 2;
    }
    if (endpoints.mask + 1 != size || !endpoints.slots) {
        endpoints.slots.reset(new (std::nothrow) int32_t[size]);
        if (!endpoints.slots) {
            endpoints.generation = 0;
            return false;
        }
        endpoints.mask = size - 1;
    }
    std::fill_n(endpoints.slots.get(), size, -1);
    for (int32_t i = 0; i < count; ++i) {
        const ProxyRecord& record = records[i];
        std::size_t slot = EndpointHash(record.address, record.port) & endpoints.mask;
        // A later record with an endpoint already in the table is never the one looked up.
        while (endpoints.slots[slot] >= 0 &&
               !SameEndpoint(records[endpoints.slots[slot]], record.address, record.port)) {
            slot = (slot + 1) & endpoints.mask;
        }
        if (endpoints.slots[slot] < 0) {
            endpoints.slots[slot] = i;
        }
    }
    endpoints.generation = current;
    return true;
}

// A function-local static is created exactly once even when two threads arrive together.
std::recursive_mutex& ListMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

namespace ProxyList {

void Lock() {
    ListMutex().lock();
    ++changers;
    ++generation;
}

void Unlock() {
    ++generation;
    --changers;
    ListMutex().unlock();
}

void LockForUse() {
    ListMutex().lock();
}
void UnlockForUse() {
    ListMutex().unlock();
}

void LockToRead() {
    ListMutex().lock();
}
void UnlockAfterRead() {
    ListMutex().unlock();
}

uint64_t Generation() {
    return changers > 0 ? 0 : generation;
}

ProxyRecord* Records() {
    return records.get();
}
int32_t Count() {
    return count;
}

ProxyRecord& At(int32_t index) {
    if (index < 0) {
        index = 0;
    }
    if (index >= count) {
        index = count - 1;
    }
    return records[index];
}

ProxyRecord* Allocate(int32_t n, std::unique_ptr<ProxyRecord[]>& previous) {
    if (n < 0) {
        return nullptr;
    }
    std::unique_ptr<ProxyRecord[]> fresh;
    if (n > 0) {
        fresh = AllocateArray<ProxyRecord>(static_cast<std::size_t>(n));
        if (!fresh) {
            return nullptr;
        }
        for (int32_t i = 0; i < n; ++i) {
            fresh[i].Clear();
        }
    }
    previous = std::move(records);
    records = std::move(fresh);
    count = n;
    return records.get();
}

ProxyRecord* Allocate(int32_t n) {
    std::unique_ptr<ProxyRecord[]> previous;
    return Allocate(n, previous);
}

void Clear() {
    records.reset();
    count = 0;
}

}  // namespace ProxyList

bool IsEligible(const ProxyRecord& record) {
    return IsEligible(record, ConnectSelection.load());
}

bool IsEligible(const ProxyRecord& record, int32_t connectSelection) {
    if (!record.responding || !record.enabled) {
        return false;
    }
    switch (connectSelection) {
        case 1:
            return !record.anonymous;
        case 2:
            return true;
        default:
            return record.anonymous != 0;
    }
}

ProxyRecord* FindByEndpoint(uint32_t address, int32_t port) {
    const uint64_t current = ProxyList::Generation();
    if (current != 0 && (endpoints.generation == current || BuildEndpointIndex(current))) {
        for (std::size_t slot = EndpointHash(address, port) & endpoints.mask; endpoints.slots[slot] >= 0;
             slot = (slot + 1) & endpoints.mask) {
            ProxyRecord& record = records[endpoints.slots[slot]];
            if (SameEndpoint(record, address, port)) {
                return &record;
            }
        }
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (SameEndpoint(records[i], address, port)) {
            return &records[i];
        }
    }
    return nullptr;
}

InUseGuard::InUseGuard(uint32_t address, int32_t port) : address_(address), port_(port) {
    ProxyUseLock lock;
    if (ProxyRecord* record = FindByEndpoint(address_, port_)) {
        ++record->inUse;
    }
}

InUseGuard::~InUseGuard() {
    ProxyUseLock lock;
    if (ProxyRecord* record = FindByEndpoint(address_, port_)) {
        --record->inUse;
    }
}
