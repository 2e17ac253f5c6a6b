// The transfer rate and the relay's status lines.
#include "relay/transfer_rate.h"

#include <algorithm>
#include <cstdio>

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
    char text[96];
    FormatTransferText(text, sizeof text, net::DottedAddress(address).c_str(), port, rate);
    return text;
}

void FormatTransferText(char* text, std::size_t size, const char* dottedAddress, int32_t port, float rate) {
    std::snprintf(text, size, "transfer from %s:%d (%.2f Kb/s)", dottedAddress, port,
                  static_cast<double>(rate));
}
