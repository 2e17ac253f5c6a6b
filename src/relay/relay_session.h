// One relayed browser connection: the record that the server thread fills and hands to a relay
// thread of its own, and that thread's body (connect, measure, log, relay, close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/socket.h"
#include "relay/request_heads.h"

struct RelaySession {
    net::Socket browserSocket;   // the accepted browser connection
    net::Socket upstreamSocket;  // the connection to the proxy that serves it, made by the relay thread
    // The proxy that the server thread chose, network byte order and port as in its record (the
    // connect uses the port's low 16 bits); the relay thread names another here when it moves on.
    uint32_t proxyAddress = 0;
    int32_t proxyPort = 0;
    // No byte of the proxy's reply has reached the browser yet: the copy loop notes the proxy's
    // success when the first one does.
    bool replyAwaited = false;
    // For a proxy that is sent credentials, the reader that puts them in the browser's request
    // heads, as far as the first request took it; null for any other proxy.
    std::unique_ptr<RequestHeads> requestHeads;
    // What the activity line shows of the proxy's access (AccessLabel); "" for a plain proxy.
    std::string accessLabel;
};

// The relay thread's body. Until the first byte of a reply, tries the session's proxy and, when it
// fails the request, further ones (first_request.h): each try counts in its proxy's inUse, shows
// "connecting to ..." while it connects, blends its connect time into pingMs (99999 when it
// fails) and appends to the connection log when it is on. Then relays until either side ends,
// counted in the inUse of the proxy it stays with, and closes both connections. Owns and releases
// the session on every path.
void RunRelaySession(std::unique_ptr<RelaySession> session);

// Starts RunRelaySession on a detached thread with a small stack. When no thread can be started
// the browser connection is closed at once (the browser sees it end without an answer) and the
// session released; returns false then.
bool StartRelayThread(std::unique_ptr<RelaySession> session);

// How relay threads are started: StartDetachedThread, unless a test installs a starter of its own
// (nullptr restores it).
using ThreadStarter = bool (*)(std::function<void()> body, std::size_t stackBytes);
void SetRelayThreadStarter(ThreadStarter starter);
