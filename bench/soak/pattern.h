// The byte streams of the soak run: every stream is named by a seed, and byte i of it can be made
// and checked anywhere, so that each end checks what arrives without keeping what was sent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace soak {

// The seeds of the two directions of connection `id`.
inline uint64_t UpSeed(uint32_t id) {
    return uint64_t{id} * 2;
}
inline uint64_t DownSeed(uint32_t id) {
    return uint64_t{id} * 2 + 1;
}

// Bytes [offset, offset + length) of the stream `seed`.
void FillPattern(uint64_t seed, uint64_t offset, char* out, std::size_t length);

// How many bytes of `data` differ from bytes [offset, offset + length) of the stream `seed`.
uint64_t CountMismatches(uint64_t seed, uint64_t offset, const char* data, std::size_t length);

}  // namespace soak
