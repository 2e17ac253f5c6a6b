// The transfer rate of a relayed connection and the status lines that show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The rate after a pass of the copy loop that moved `moved` bytes in `elapsedMs`: a moving average
// over a 2000 ms window in Kb/s, in single precision. A pass of 2000 ms or more replaces the rate;
// shorter ones count in proportion to their length, so one idle second halves it. An elapsed time
// of 0 or less counts as 1 ms.
float NextRate(float rate, int32_t moved, int32_t elapsedMs);

// "connecting to <address>:<port>"
std::string ConnectingText(uint32_t address, int32_t port);
// "transfer from <address>:<port>"
std::string TransferText(uint32_t address, int32_t port);
// "transfer from <address>:<port> (<rate> Kb/s)", the rate with two decimals.
std::string TransferText(uint32_t address, int32_t port, float rate);

// The same line for the copy loop, which shows it after every pass and allocates nothing: the
// address part is written once, the rate each time through std::to_chars, not printf's general
// machinery (which costs more than the rest of a pass of bulk data), to the same digits as
// printf's "%.2f".
class TransferLine {
public:
    // Room for the longest line, its terminator included.
    static constexpr std::size_t kSize = 112;

    // `tag` follows the port: the proxy's kind and user name (AccessTag), short enough to fit.
    TransferLine(const char* dottedAddress, int32_t port, const char* tag = "");
    // The line with `rate`; valid until the next call.
    const char* With(float rate);

private:
    char text_[kSize];
    std::size_t prefix_;  // the length of "transfer from <address>:<port> ("
};
