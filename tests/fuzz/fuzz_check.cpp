// Helpers of the fuzz targets.
#include "fuzz_check.h"

#include <cstring>

HeapCopy::HeapCopy(const void* data, std::size_t size) : bytes_(new char[size]), size_(size) {
    // An empty input may come with a null pointer, which memcpy must not get even for zero bytes,
    // while new char[0] still gives a block of its own.
    if (size > 0) {
        std::memcpy(bytes_.get(), data, size);
    }
}

std::vector<std::string_view> SplitInput(const uint8_t* data, std::size_t size, std::string_view separator,
                                         std::size_t maxParts) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    // One part is always left for the rest, so with maxParts 2, "a|b|c" cut at "|" gives "a" and
    // "b|c", and a maxParts of 0 or 1 still gives one part.
    while (parts.size() + 1 < maxParts) {
        std::size_t at = rest.find(separator);
        if (at == std::string_view::npos) {
            break;
        }
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + separator.size());
    }
    parts.push_back(rest);
    return parts;
}
