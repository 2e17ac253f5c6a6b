// The relay's front door: opens the listener and then, one browser connection at a time, chooses
// an upstream proxy and hands the connection to a relay thread of its own.
#pragma once

#include <cstdint>
#include <string>

// The listening part of the server thread: opens the listener (the message of OpenListener says
// why when it cannot) and dispatches connections until quitFlag is seen.
void ServeBrowsers();

// How ServeBrowsers' own opening of the listener went: Pending until it has tried. A front end
// that offers no other port (the terminal) stops when it Failed; the desktop lets the user pick
// another port in the options instead.
enum class StartListener { Pending, Opened, Failed };
StartListener StartListenerOutcome();

// One cycle: waits for a browser, chooses a proxy for it and starts the relay thread. A browser
// that no proxy can take goes to a thread of its own, so that the next ones are accepted: while a
// check of all proxies runs it is held (the activity line "waiting for a working proxy", a new
// choice every 100 ms) until a proxy passes, the check ends, FirstByteTimeOut runs out or the
// browser gives up; otherwise, or when the wait ends without a proxy, it is answered with "503
// Service Unavailable" and a page that says why (an empty list, no proxy that works, or working
// proxies that "Connect via" excludes) and what to do. That reason also stays in the status list
// until a browser connection is handed to a proxy again.
void DispatchConnection();

// The browser connections that no proxy could take and that got the page that says why, counted
// in this process, and the status line of the last one: a front end that sees the count grow can
// tell the user, who may not be looking at the status list.
struct NoProxyTally {
    uint64_t answered = 0;
    std::string line;
};
NoProxyTally LastNoProxyAnswer();

// How many cycles DispatchConnection has begun in this process. Tests count them in a window, to
// see that a failure that lasts is not retried at full speed.
uint64_t DispatchCyclesBegun();
