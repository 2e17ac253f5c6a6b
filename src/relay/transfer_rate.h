// The transfer rate of a relayed connection and the status lines that show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The rate after a pass of the copy loop that moved `moved` bytes in `elapsedMs`: a moving average
// over a 2000 ms window in Kb/s, in single precision. A pass of 2000 ms or more replaces the rate;
// shorter ones count in proportion to their length, so one idle second halves it. An elapsed time
// of 0 or less counts as 1 ms.
float NextRate(float rate, int32_t moved, int32_t elapsedMs);

// What a line shows of a proxy's access at most (a label is a kind and a user name).
inline constexpr std::size_t kShownLabelBytes = 48;

// "connecting to <address>:<port>"; for a proxy with an access label (AccessLabel: its kind, its
// user name) " [<label>]" follows the port in this line and the transfer lines.
std::string ConnectingText(uint32_t address, int32_t port, std::string_view label = {});
// "transfer from <address>:<port>"
std::string TransferText(uint32_t address, int32_t port, std::string_view label = {});
// "transfer from <address>:<port> (<rate> Kb/s)", the rate with two decimals.
std::string TransferText(uint32_t address, int32_t port, float rate, std::string_view label = {});

// The same line for the copy loop, which shows it after every pass and allocates nothing: the
// address part is written once, the rate each time through std::to_chars, not printf's general
// machinery (which costs more than the rest of a pass of bulk data), to the same digits as
// printf's "%.2f".
class TransferLine {
public:
    // Room for the longest line, its terminator included.
    static constexpr std::size_t kSize = 112 + kShownLabelBytes + 3;

    TransferLine(const char* dottedAddress, int32_t port, std::string_view label = {});
    // The line with `rate`; valid until the next call.
    const char* With(float rate);

private:
    char text_[kSize];
    std::size_t prefix_;  // the length of "transfer from <address>:<port> ("
};
