// The relay's front door: opens the listener and then, one browser connection at a time, chooses
// an upstream proxy and hands the connection to a relay thread of its own.
#pragma once

#include <cstdint>

// The listening part of the server thread: opens the listener (the message of OpenListener says
// why when it cannot) and dispatches connections until quitFlag is seen.
void ServeBrowsers();

// How ServeBrowsers' own opening of the listener went: Pending until it has tried. A front end
// that offers no other port (the terminal) stops when it Failed; the desktop lets the user pick
// another port in the options instead.
enum class StartListener { Pending, Opened, Failed };
StartListener StartListenerOutcome();

// One cycle: waits for a browser, chooses a proxy for it (closing the connection at once when the
// list is empty, holding it and trying again every 100 ms while nothing is eligible, with the
// activity line "waiting for a working proxy" meanwhile) and starts the relay thread.
void DispatchConnection();

// How many cycles DispatchConnection has begun in this process. Tests count them in a window, to
// see that a failure that lasts is not retried at full speed.
uint64_t DispatchCyclesBegun();
