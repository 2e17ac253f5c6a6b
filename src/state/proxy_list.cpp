// The proxy list store, its eligibility rule and the in-use counting.
#include "state/proxy_list.h"

#include <mutex>
#include <new>

#include "state/settings.h"

namespace {

std::unique_ptr<ProxyRecord[]> records;
int32_t count = 0;

// A function-local static is created exactly once even when two threads arrive together.
std::recursive_mutex& ListMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

namespace ProxyList {

void Lock() { ListMutex().lock(); }
void Unlock() { ListMutex().unlock(); }

ProxyRecord* Records() { return records.get(); }
int32_t Count() { return count; }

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
        fresh.reset(new (std::nothrow) ProxyRecord[n]);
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
    if (!record.responding || !record.enabled) {
        return false;
    }
    switch (ConnectSelection.load()) {
        case 1:
            return !record.anonymous;
        case 2:
            return true;
        default:
            return record.anonymous != 0;
    }
}

ProxyRecord* FindByEndpoint(uint32_t address, int32_t port) {
    for (int32_t i = 0; i < count; ++i) {
        if (records[i].address == address && records[i].port == port) {
            return &records[i];
        }
    }
    return nullptr;
}

InUseGuard::InUseGuard(uint32_t address, int32_t port) : address_(address), port_(port) {
    ProxyListLock lock;
    if (ProxyRecord* record = FindByEndpoint(address_, port_)) {
        ++record->inUse;
    }
}

InUseGuard::~InUseGuard() {
    ProxyListLock lock;
    if (ProxyRecord* record = FindByEndpoint(address_, port_)) {
        --record->inUse;
    }
}
