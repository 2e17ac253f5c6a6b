// The capture store.
#include "checking/capture_store.h"

#include <memory>
#include <mutex>

namespace CaptureStore {
namespace {

struct CaptureEntry {
    std::string bytes;
    uint32_t key;
};

struct Store {
    std::mutex mutex;
    std::unique_ptr<CaptureEntry> slots[kSlots];  // all empty when created
};

// Created exactly once, even when two threads arrive together, and never destroyed: a reader
// thread may still file a capture while the process exits.
Store& TheStore() {
    static Store* store = new Store;
    return *store;
}

}  // namespace

void Lock() {
    TheStore().mutex.lock();
}
void Unlock() {
    TheStore().mutex.unlock();
}

void Put(uint32_t key, const char* bytes, int32_t length) {
    auto& slots = TheStore().slots;
    if (length < 1) {
        return;
    }
    for (auto& slot : slots) {
        if (!slot) {
            slot = std::make_unique<CaptureEntry>(
                CaptureEntry{std::string(bytes, static_cast<std::size_t>(length)), key});
            return;
        }
    }
}

bool Take(uint32_t key, std::string& output) {
    auto& slots = TheStore().slots;
    int found = -1;
    int lastUsed = -1;
    for (int i = 0; i < kSlots && slots[i]; ++i) {
        if (found < 0 && slots[i]->key == key) {
            found = i;
        }
        lastUsed = i;
    }
    if (found < 0) {
        return false;
    }
    output = std::move(slots[found]->bytes);
    slots[found].reset();
    if (lastUsed > found) {
        slots[found] = std::move(slots[lastUsed]);
    }
    return true;
}

void Clear() {
    auto& slots = TheStore().slots;
    for (auto& slot : slots) {
        slot.reset();
    }
}

std::vector<uint32_t> Keys() {
    auto& slots = TheStore().slots;
    std::vector<uint32_t> keys;
    for (int i = 0; i < kSlots && slots[i]; ++i) {
        keys.push_back(slots[i]->key);
    }
    return keys;
}

}  // namespace CaptureStore
