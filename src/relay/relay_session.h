// One relayed browser connection: the record that the server thread fills and hands to a relay
// thread of its own, and that thread's body (connect, measure, log, relay, close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/socket.h"

struct RelaySession {
    net::Socket browserSocket;   // the accepted browser connection
    net::Socket upstreamSocket;  // the connection to the chosen proxy, made by the relay thread
    uint32_t proxyAddress = 0;   // network byte order, copied from the chosen record
    int32_t proxyPort = 0;       // copied from the chosen record; the connect uses its low 16 bits
};

// The relay thread's body. Counts the connection in the proxy's inUse for its whole life, shows
// "connecting to ..." while it connects, blends the connect time into pingMs (99999 when the
// connect fails), appends to the connection log when it is on, relays until either side ends,
// then closes both connections. Owns and releases the session on every path.
void RunRelaySession(std::unique_ptr<RelaySession> session);

// Starts RunRelaySession on a detached thread with a small stack. When no thread can be started
// the browser connection is closed at once (the browser sees it end without an answer) and the
// session released; returns false then.
bool StartRelayThread(std::unique_ptr<RelaySession> session);

// How relay threads are started: StartDetachedThread, unless a test installs a starter of its own
// (nullptr restores it).
using ThreadStarter = bool (*)(std::function<void()> body, std::size_t stackBytes);
void SetRelayThreadStarter(ThreadStarter starter);
