// The byte streams: eight bytes of a stream come from one mix of its seed and their word number.
#include "pattern.h"

#include <cstring>

namespace soak {
namespace {

// Each 8-byte word depends only on the seed and the word's index, so any part of a stream can be
// made without the bytes before it.
uint64_t Word(uint64_t seed, uint64_t index) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + index;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr std::size_t kCheckChunk = 4096;

}  // namespace

void FillPattern(uint64_t seed, uint64_t offset, char* out, std::size_t length) {
    while (length > 0) {
        // Unaligned ranges start partway into a word. For example, offset 13 and length 20 take 3
        // bytes from word 1 (from 5), then 8 from word 2, 8 from word 3 and 1 from word 4.
        const uint64_t word = Word(seed, offset >> 3);
        const std::size_t from = offset & 7;
        const std::size_t take = length < 8 - from ? length : 8 - from;
        char bytes[8];
        // The word's bytes are taken in host byte order, so both ends agree only when they share
        // it.
        std::memcpy(bytes, &word, sizeof bytes);
        std::memcpy(out, bytes + from, take);
        out += take;
        offset += take;
        length -= take;
    }
}

uint64_t CountMismatches(uint64_t seed, uint64_t offset, const char* data, std::size_t length) {
    uint64_t wrong = 0;
    // The check works in 4 KiB slices on the stack. memcmp skips a matching slice quickly, and
    // only a differing slice is counted byte by byte.
    char expected[kCheckChunk];
    while (length > 0) {
        const std::size_t take = length < kCheckChunk ? length : kCheckChunk;
        FillPattern(seed, offset, expected, take);
        if (std::memcmp(expected, data, take) != 0) {
            for (std::size_t i = 0; i < take; ++i) {
                wrong += expected[i] != data[i];
            }
        }
        data += take;
        offset += take;
        length -= take;
    }
    return wrong;
}

}  // namespace soak
