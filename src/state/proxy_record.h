// One proxy server of the user's list: a plain fixed-layout record, copied and moved whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

struct ProxyRecord {
    char host[80];     // host name or dotted address as entered; at most 79 characters
    int32_t port;      // TCP port; connections use its low 16 bits
    char ipText[20];   // dotted address the last test found ("0.0.0.0" after an edit)
    uint8_t responding;
    uint8_t enabled;
    uint8_t tested;     // a test has ended since the flag was last cleared (not stored)
    uint8_t anonymous;
    int32_t inUse;     // open relay connections (not stored); only the relay counts in it
    uint32_t address;  // IPv4 address in network byte order; all ones when the text did not parse
    int32_t pingMs;    // connect time; 99999 for "no answer"

    // Empties both texts and zeroes every number and flag, `enabled` included.
    void Clear() { std::memset(this, 0, sizeof *this); }
};

static_assert(std::is_trivially_copyable_v<ProxyRecord>, "records are copied and sorted whole");

// Copies `text` into a fixed-width field, cut to the field and always terminated.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text) {
    std::size_t length = std::strlen(text);
    if (length > N - 1) {
        length = N - 1;
    }
    std::memcpy(field, text, length);
    std::memset(field + length, 0, N - length);
}
