// What the relay knows of a proxy besides its address: its kind and credentials, as the list's
// companion file gives them for the record at that address and port.
#pragma once

#include <cstdint>

#include "state/proxy_kinds.h"

// The access of the proxy at `address` (network byte order) and `port`: that of the first record
// there, found by its host as the list has it. Plain when it has no entry, and at once, without
// the list lock, while no proxy has one.
ProxyAccess UpstreamAccess(uint32_t address, int32_t port);

// An HTTP proxy that is sent a user name and password in every request head.
inline bool SendsCredentials(const ProxyAccess& access) {
    return access.kind == ProxyKind::Http && access.HasCredentials();
}
