// The capture store: request heads that proxies forwarded to the connect-back listener, filed
// under the IPv4 address each connection came from, until the waiting test takes its own out.
// 256 slots whose used ones always form a prefix, so every search stops at the first empty slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CaptureStore {

inline constexpr int kSlots = 256;

// One lock guards all slots; it is held for a single Put, Take or Clear, and no other lock is
// taken while it is held (a thread holding the proxy list lock may take it, never the reverse).
void Lock();
void Unlock();

// Everything below expects the caller to hold the lock.

// Files a copy of `length` bytes (at least 1) under `key` (network order) in the first empty slot.
// When all slots are used the capture is dropped. Entries with the same key may coexist.
void Put(uint32_t key, const char* bytes, int32_t length);

// Moves the entry with `key` in the lowest slot into `output` and frees its slot; the last used
// entry moves into the freed slot so that the used slots stay a prefix. False when no entry has
// the key.
bool Take(uint32_t key, std::string& output);

// Frees every entry.
void Clear();

// The keys of the used slots in slot order, for tests and diagnostics.
std::vector<uint32_t> Keys();

}  // namespace CaptureStore

// Holds the store's lock for a scope.
class CaptureStoreLock {
public:
    CaptureStoreLock() { CaptureStore::Lock(); }
    ~CaptureStoreLock() { CaptureStore::Unlock(); }
    CaptureStoreLock(const CaptureStoreLock&) = delete;
    CaptureStoreLock& operator=(const CaptureStoreLock&) = delete;
};
