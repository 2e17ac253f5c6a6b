// The transfer rate and the relay's status lines.
#include "relay/transfer_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/socket.h"

float NextRate(float rate, int32_t moved, int32_t elapsedMs) {
    if (elapsedMs <= 0) {
        elapsedMs = 1;
    }
    // Single-precision constants: the figures shown must match the long-standing ones digit for
    // digit (4096 bytes in one second show 2.10, not 2.09).
    float sample = static_cast<float>(moved) * 1.024f / static_cast<float>(elapsedMs);
    int32_t weight = std::min(elapsedMs, 2000);
    return (static_cast<float>(2000 - weight) * rate + static_cast<float>(weight) * sample) * 0.0005f;
}

std::string ConnectingText(uint32_t address, int32_t port) {
    char text[64];
    std::snprintf(text, sizeof text, "connecting to %s:%d", net::DottedAddress(address).c_str(), port);
    return text;
}

std::string TransferText(uint32_t address, int32_t port) {
    char text[64];
    std::snprintf(text, sizeof text, "transfer from %s:%d", net::DottedAddress(address).c_str(), port);
    return text;
}

std::string TransferText(uint32_t address, int32_t port, float rate) {
    TransferLine line(net::DottedAddress(address).c_str(), port);
    return line.With(rate);
}

namespace {

// Below this a rate times 100 is an integer that a double and a uint64_t hold exactly.
constexpr double kExactBelow = 1e15;

// `value` with two decimals as printf's "%.2f" writes it, for 0 <= value < kExactBelow; returns
// the end of the digits. A float has 24 significant bits and 100 has 5, so value * 100 is exact
// in a double; the rounding to whole hundredths is then printf's, to nearest, a tie to even.
char* WriteHundredths(char* out, double value) {
    const double scaled = value * 100.0;
    uint64_t hundredths = static_cast<uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(hundredths);
    if (fraction > 0.5 || (fraction == 0.5 && (hundredths & 1) != 0)) {
        ++hundredths;
    }
    char digits[24];
    int count = 0;
    uint64_t whole = hundredths / 100;
    do {
        digits[count++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    const unsigned cents = static_cast<unsigned>(hundredths % 100);
    *out++ = '.';
    *out++ = static_cast<char>('0' + cents / 10);
    *out++ = static_cast<char>('0' + cents % 10);
    return out;
}

}  // namespace

TransferLine::TransferLine(const char* dottedAddress, int32_t port) {
    int length = std::snprintf(text_, sizeof text_, "transfer from %s:%d (", dottedAddress, port);
    prefix_ = std::min(static_cast<std::size_t>(std::max(length, 0)), sizeof text_ - 1);
}

const char* TransferLine::With(float rate) {
    const double value = rate;
    char* const start = text_ + prefix_;
    const std::size_t room = sizeof text_ - prefix_;
    // Digits, the point and " Kb/s)" take at most 23 characters here.
    if (room >= 24 && value >= 0.0 && value < kExactBelow && !std::signbit(value)) {
        char* end = WriteHundredths(start, value);
        std::memcpy(end, " Kb/s)", sizeof " Kb/s)");
    } else {
        std::snprintf(start, room, "%.2f Kb/s)", value);
    }
    return text_;
}
