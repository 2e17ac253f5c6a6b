// What every fuzz target shares: a property check that stops the run where it fails, exact-size
// heap copies (so that AddressSanitizer sees a read past the input), and cutting one input into
// the several parts that a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

// A failed property names itself and ends the run the way a crash does, so that libFuzzer keeps
// the input and the replay test fails on it.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            __builtin_trap();                                                                     \
        }                                                                                         \
    } while (false)

// A copy of some bytes in a heap block of exactly their size: a read past the end is a read past
// the block. (libFuzzer's own input is such a block, but a part of it is not.)
class HeapCopy {
public:
    HeapCopy(const void* data, std::size_t size);
    explicit HeapCopy(std::string_view text) : HeapCopy(text.data(), text.size()) {}
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// The input cut at every `separator`, into at most `maxParts` parts (the last one keeps the rest,
// separators included). Seeds stay readable, and the fuzzer learns the separator from the
// comparisons it sees.
std::vector<std::string_view> SplitInput(const uint8_t* data, std::size_t size, std::string_view separator,
                                         std::size_t maxParts);

// The separator of the targets that take several texts.
inline constexpr std::string_view kPartSeparator = "\n--part--\n";
