// What the relay tells a browser, and the user, when no proxy of the list can take a connection:
// an empty list, no proxy that works, or working proxies that the "Connect via" setting excludes.
#pragma once

#include <cstdint>
#include <string>

// How the list stands for the choice of a proxy.
struct ListStanding {
    int64_t listed = 0;   // records in the list
    int64_t working = 0;  // responding and enabled
    int64_t usable = 0;   // of those, passing ConnectSelection
};

// The list as it is now, under the list lock (read only).
ListStanding CurrentStanding(int32_t connectSelection);

struct NoProxyAnswer {
    std::string line;      // for the status list
    std::string response;  // the whole HTTP answer: 503 with a plain-text page
};

// The answer for a browser connection that no proxy can take: why, and what to do about it.
// `checkRunning`: a check of all proxies runs, and the browser waited for it as long as it may.
NoProxyAnswer AnswerWithoutProxy(const ListStanding& standing, int32_t connectSelection, bool checkRunning);
