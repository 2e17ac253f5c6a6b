// The transfer rate and the relay's status lines.
#include "relay/transfer_rate.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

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

namespace {

// " [<label>]", or "" for a proxy without one.
std::string Bracketed(std::string_view label) {
    return label.empty() ? std::string() : " [" + std::string(label.substr(0, kShownLabelBytes)) + "]";
}

}  // namespace

std::string ConnectingText(uint32_t address, int32_t port, std::string_view label) {
    char text[64];
    std::snprintf(text, sizeof text, "connecting to %s:%d", net::DottedAddress(address).c_str(), port);
    return text + Bracketed(label);
}

std::string TransferText(uint32_t address, int32_t port, std::string_view label) {
    char text[64];
    std::snprintf(text, sizeof text, "transfer from %s:%d", net::DottedAddress(address).c_str(), port);
    return text + Bracketed(label);
}

std::string TransferText(uint32_t address, int32_t port, float rate, std::string_view label) {
    TransferLine line(net::DottedAddress(address).c_str(), port, label);
    return line.With(rate);
}

TransferLine::TransferLine(const char* dottedAddress, int32_t port, std::string_view label) {
    int length = std::snprintf(text_, sizeof text_, "transfer from %s:%d%s (", dottedAddress, port,
                               Bracketed(label).c_str());
    prefix_ = std::min(static_cast<std::size_t>(std::max(length, 0)), sizeof text_ - 1);
}

const char* TransferLine::With(float rate) {
    char* const start = text_ + prefix_;
    char* const last = text_ + sizeof text_;
    constexpr char kUnit[] = " Kb/s)";
    // std::to_chars with a precision writes what printf's "%.2f" writes (the exact value rounded
    // to nearest, a tie to even), without printf's format parsing and locale.
    const std::to_chars_result digits =
        std::to_chars(start, last - sizeof kUnit, static_cast<double>(rate), std::chars_format::fixed, 2);
    if (digits.ec == std::errc()) {
        std::memcpy(digits.ptr, kUnit, sizeof kUnit);
    } else {
        std::snprintf(start, static_cast<std::size_t>(last - start), "%.2f Kb/s)", static_cast<double>(rate));
    }
    return text_;
}
