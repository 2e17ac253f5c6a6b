// The main window's line about the state of things: what a user asks first (how many proxies,
// how many of them work, whether the browser can connect).
#pragma once

#include <cstdint>
#include <string>

struct ListCounts {
    int32_t listed = 0;
    int32_t working = 0;    // responding at their last test
    int32_t anonymous = 0;  // responding and anonymous
};

// The counts of the proxy list now, under its read lock.
ListCounts CountProxyList();

// "12 proxies listed, 5 working, 3 anonymous; relay listening on port 8088", or with
// "relay stopped: <problem>" (just "relay stopped" without one) when `listeningPort` is -1.
std::string StateLineText(const ListCounts& counts, int listeningPort, const std::string& listenerProblem);

// The line for this moment: the list's counts and the relay's listener.
std::string CurrentStateLine();
