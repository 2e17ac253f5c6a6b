// The millisecond clock. Readings wrap at 2^32, so every interval is the difference of two
// readings; tests install a clock of their own to control time without sleeping.
#pragma once

#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t NowMs() = 0;
};

// The current reading of the installed clock (the system's monotonic clock by default).
uint32_t NowMs();

// Milliseconds from `since` to now as a signed 32-bit value, correct across a wrap.
inline int32_t MsSince(uint32_t since) { return static_cast<int32_t>(NowMs() - since); }

// Installs `clock` for the whole process; nullptr restores the system clock.
void SetClock(Clock* clock);
