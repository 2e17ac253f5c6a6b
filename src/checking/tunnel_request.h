// What a proxy test sends to a proxy that is not a plain HTTP one: a SOCKS proxy is asked for a
// tunnel to the page's host and then gets the request as the page itself would (origin form); an
// HTTP proxy with credentials gets them in a Proxy-Authorization field. Pure text work.
#pragma once

#include <cstdint>
#include <string>

#include "state/proxy_kinds.h"

struct TunnelTarget {
    std::string host;     // a name or an address, as the URL has it (no brackets)
    uint16_t port = 80;   // the URL's port, 80 without one
    std::string request;  // the request with its target in origin form ("/path")
};

// Splits a test request whose target is an absolute http:// URL ("GET http://host:81/x HTTP/1.0")
// into the host and port to tunnel to and the request in origin form. False when the target is
// no http:// URL with a host and a usable port.
bool TunnelTargetOf(const std::string& request, TunnelTarget& target);

// The request with "Proxy-Authorization: Basic ..." for `access` as its first field.
std::string WithProxyAuthorization(const std::string& request, const ProxyAccess& access);
