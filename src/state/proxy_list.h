// The process-wide proxy list: one array of records, its count and one re-entrant lock that
// guards the array, the count and every record field. Nobody keeps a pointer or an index into the
// array beyond holding the lock; threads name a proxy by its (address, port) pair.
#pragma once

#include <cstdint>
#include <memory>

#include "state/proxy_record.h"

namespace ProxyList {

// The lock is created on first use (safely, even when two threads take it first together) and
// lives until the process ends. A thread that holds it may take it again.
void Lock();
void Unlock();

// Everything below expects the caller to hold the lock.

// The first record, or nullptr when the list is empty.
ProxyRecord* Records();
int32_t Count();

// The record at `index` clamped into the list: negative gives record 0, at or beyond the count
// gives the last one. The caller makes sure the list is not empty.
ProxyRecord& At(int32_t index);

// Installs a new array of `n` cleared records and returns it. The previous array is handed to
// `previous` so that the caller can copy the records it keeps before letting it go. When memory
// cannot be had the list is left as it was and nullptr is returned.
ProxyRecord* Allocate(int32_t n, std::unique_ptr<ProxyRecord[]>& previous);
// As above, releasing the previous array at once.
ProxyRecord* Allocate(int32_t n);

// Releases the array; the list becomes empty.
void Clear();

}  // namespace ProxyList

// Holds the list lock for a scope.
class ProxyListLock {
public:
    ProxyListLock() { ProxyList::Lock(); }
    ~ProxyListLock() { ProxyList::Unlock(); }
    ProxyListLock(const ProxyListLock&) = delete;
    ProxyListLock& operator=(const ProxyListLock&) = delete;
};

// Whether the record may carry a browser connection: responding, enabled and passing the
// ConnectSelection setting (0 or unknown: anonymous only, 1: non-anonymous only, 2: all).
bool IsEligible(const ProxyRecord& record);

// The shared endpoint lookup: the first record from index 0 whose address and port both match,
// or nullptr. Records that share an endpoint are never updated beyond the first of them.
// The caller holds the lock.
ProxyRecord* FindByEndpoint(uint32_t address, int32_t port);

// Counts one open relay connection in the matching record's inUse for the guard's lifetime.
// Creation and release each take the lock and search again, so the release lowers whatever
// record matches then (the list may have been sorted or edited in between); no match, no change.
class InUseGuard {
public:
    InUseGuard(uint32_t address, int32_t port);
    ~InUseGuard();
    InUseGuard(const InUseGuard&) = delete;
    InUseGuard& operator=(const InUseGuard&) = delete;

private:
    uint32_t address_;
    int32_t port_;
};
