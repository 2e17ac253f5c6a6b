// A relayed connection before the first byte of a reply reaches the browser: bounded connects,
// racing a second connect beside a slow one, the browser's bytes kept to send them again, and the
// next proxy when one fails the request, as the failover policy (failover.h) decides.
#pragma once

#include <memory>

#include "relay/relay_session.h"
#include "state/proxy_list.h"

enum class FirstRequestOutcome {
    Committed,  // relay on: the session names the proxy and holds its connection
    Ended,      // the browser has had its answer, or has gone; close both sides
};

// Tries the session's proxy, then further ones chosen as the first was (never one twice), until
// one has answered or the request may not or cannot go on to another. Each try shows "connecting
// to ..." while it connects, counts in its proxy's inUse while it lasts and gets a connection log
// line; a failed one blends 99999 into its proxy's pingMs and tells the proxy's health why. When
// every try failed the browser gets a 502 or 504 page that names them.
//
// On Committed, session.upstreamSocket is the chosen proxy's connection (blocking, as the copy
// loop wants it), session.proxyAddress and proxyPort name it, `inUse` counts the connection in its
// record, everything the browser has sent so far has gone to it and what it has answered so far to
// the browser. Reads RelayConnectTimeOut, RelayTries, FirstByteTimeOut and the idle limit once.
FirstRequestOutcome RunFirstRequest(RelaySession& session, std::unique_ptr<InUseGuard>& inUse);
