// Live health of the proxies: what relayed connections (and re-checks) found since the last test,
// kept in memory beside the list, never in a record or in PROXY.DAT.
#pragma once

#include <cstdint>
#include <string>

// A try of a relayed connection that the proxy at `address`:`port` failed (no connect, no reply,
// a refused tunnel); `reason` is a few words for the tables ("refused", "closed without a reply").
void NoteProxyFailure(uint32_t address, int32_t port, const std::string& reason);

// A try that the proxy served: the first byte of its reply reached the browser.
void NoteProxySuccess(uint32_t address, int32_t port);
