// The process-wide proxy list: one array of records, its count and one re-entrant lock that
// guards the array, the count and every record field. Nobody keeps a pointer or an index into the
// array beyond holding the lock; threads name a proxy by its (address, port) pair. What is derived
// from the list and kept between holds of the lock (an index for lookups) is rebuilt when the
// list's generation has changed.
#pragma once

#include <cstdint>
#include <memory>

#include "state/proxy_record.h"

namespace ProxyList {

// The lock is created on first use (safely, even when two threads take it first together) and
// lives until the process ends. A thread that holds it may take it again.
void Lock();
void Unlock();

// The same lock for a holder that changes nothing but records' inUse and pingMs: the relay's
// counting and connect-time updates, which come with every connection and must not make it
// rebuild what is derived from the list. Anyone who changes anything else takes Lock.
void LockForUse();
void UnlockForUse();

// The same lock for a holder that changes nothing at all: the list page's cells, exports,
// listings, copies taken to show or to test. A reader that took Lock would make every browser
// connection that follows rebuild what the relay derives from the list.
void LockToRead();
void UnlockAfterRead();

// Changes whenever Lock is taken or let go, so whatever a holder of Lock may have changed in
// between. 0 while this thread still holds Lock (it may be changing the list right now): nothing
// derived from the list may be kept or trusted then. Lock held, of any kind.
uint64_t Generation();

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

// Holds the list lock for a scope to read the list, changing nothing (see ProxyList::LockToRead).
class ProxyReadLock {
public:
    ProxyReadLock() { ProxyList::LockToRead(); }
    ~ProxyReadLock() { ProxyList::UnlockAfterRead(); }
    ProxyReadLock(const ProxyReadLock&) = delete;
    ProxyReadLock& operator=(const ProxyReadLock&) = delete;
};

// Holds the list lock for a scope, for the relay's counting and connect-time updates only (see
// ProxyList::LockForUse).
class ProxyUseLock {
public:
    ProxyUseLock() { ProxyList::LockForUse(); }
    ~ProxyUseLock() { ProxyList::UnlockForUse(); }
    ProxyUseLock(const ProxyUseLock&) = delete;
    ProxyUseLock& operator=(const ProxyUseLock&) = delete;
};

// Whether the record may carry a browser connection: responding, enabled and passing the
// ConnectSelection setting (0 or unknown: anonymous only, 1: non-anonymous only, 2: all).
bool IsEligible(const ProxyRecord& record);
// The same for a given ConnectSelection value.
bool IsEligible(const ProxyRecord& record, int32_t connectSelection);

// The shared endpoint lookup: the first record from index 0 whose address and port both match,
// or nullptr. Records that share an endpoint are never updated beyond the first of them.
// The caller holds the lock. Outside Lock its cost does not grow with the list: an index of the
// endpoints is kept from one call to the next while the list's generation stays the same.
ProxyRecord* FindByEndpoint(uint32_t address, int32_t port);

// Counts one open relay connection in the matching record's inUse for the guard's lifetime.
// Creation and release each take the lock (LockForUse) and search again, so the release lowers
// whatever record matches then (the list may have been sorted or edited in between); no match, no
// change.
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
