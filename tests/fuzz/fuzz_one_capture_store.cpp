// The capture store under any sequence of puts, takes and clears, against a plain model of its
// rules: the used slots stay a prefix, a take finds the lowest slot with the key and moves the last
// entry into the hole, a full store drops, and every capture comes out byte for byte as it went in.
//
// Input: a sequence of operations. Each starts with a byte whose low two bits choose it: put (then
// a length byte and that many capture bytes), take, clear, or fill (then a count byte: one-byte
// puts until the store holds count + 1 entries; at 256, one more put that must be dropped). The
// next two bits choose one of four keys.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "checking/capture_store.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"

namespace {

struct ModelEntry {
    uint32_t key;
    std::string bytes;
};

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : next_(data), left_(size) {}
    bool Empty() const { return left_ == 0; }
    uint8_t Byte() {
        if (left_ == 0) {
            return 0;
        }
        --left_;
        return *next_++;
    }
    std::string_view Bytes(std::size_t count) {
        count = std::min(count, left_);
        std::string_view taken(reinterpret_cast<const char*>(next_), count);
        next_ += count;
        left_ -= count;
        return taken;
    }

private:
    const uint8_t* next_;
    std::size_t left_;
};

void Put(std::vector<ModelEntry>& model, uint32_t key, std::string_view bytes) {
    HeapCopy copy(bytes);
    {
        CaptureStoreLock lock;
        CaptureStore::Put(key, copy.data(), static_cast<int32_t>(copy.size()));
    }
    if (!bytes.empty() && model.size() < static_cast<std::size_t>(CaptureStore::kSlots)) {
        model.push_back({key, std::string(bytes)});
    }
}

void Take(std::vector<ModelEntry>& model, uint32_t key) {
    std::string output = "left over";
    bool taken;
    {
        CaptureStoreLock lock;
        taken = CaptureStore::Take(key, output);
    }
    std::size_t found = 0;
    while (found < model.size() && model[found].key != key) {
        ++found;
    }
    FUZZ_CHECK(taken == (found < model.size()));
    if (!taken) {
        return;
    }
    FUZZ_CHECK(output == model[found].bytes);
    if (found + 1 < model.size()) {
        model[found] = std::move(model.back());
    }
    model.pop_back();
}

}  // namespace

void FuzzOneCaptureStore(const uint8_t* data, std::size_t size) {
    constexpr uint32_t kKeys[4] = {0x0100007f, 0x0200007f, 0xffffffff, 0};
    {
        CaptureStoreLock lock;
        CaptureStore::Clear();
    }
    std::vector<ModelEntry> model;
    Input input(data, size);
    while (!input.Empty()) {
        const uint8_t op = input.Byte();
        const uint32_t key = kKeys[(op >> 2) & 3];
        switch (op & 3) {
            case 0: {
                const std::size_t length = input.Byte();
                Put(model, key, input.Bytes(length));
                break;
            }
            case 1:
                Take(model, key);
                break;
            case 2: {
                CaptureStoreLock lock;
                CaptureStore::Clear();
                model.clear();
                break;
            }
            case 3: {
                // Up to a number of entries rather than by one, so that each input costs at most a
                // store's worth of puts between its takes.
                const std::size_t entries = input.Byte() + 1u;
                for (std::size_t i = model.size(); i < entries; ++i) {
                    Put(model, key, std::string_view("x", 1));
                }
                if (entries == static_cast<std::size_t>(CaptureStore::kSlots)) {
                    Put(model, key, std::string_view("dropped", 7));  // one more than fits
                }
                break;
            }
        }
        std::vector<uint32_t> keys;
        {
            CaptureStoreLock lock;
            keys = CaptureStore::Keys();
        }
        FUZZ_CHECK(keys.size() == model.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            FUZZ_CHECK(keys[i] == model[i].key);
        }
    }
    CaptureStoreLock lock;
    CaptureStore::Clear();
}
