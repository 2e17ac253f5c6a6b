// A browser's request through a SOCKS proxy: the browser speaks HTTP proxy, the proxy SOCKS. The
// target comes from the browser's first request head; a CONNECT gets the tunnel and the relay's own
// "200 Connection established", a plain request goes down the tunnel in origin form with
// "Connection: close", so that the browser's next request comes on a new connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/socket.h"
#include "net/socks_client.h"
#include "state/proxy_kinds.h"

// What the relay answers the browser once a SOCKS tunnel for its CONNECT is open.
inline constexpr std::string_view kTunnelEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// Where the browser's first request goes and what goes there in place of its head.
struct SocksTarget {
    std::string host;  // a name or an address literal (an IPv6 one without brackets)
    uint16_t port = 0;
    bool tunnel = false;        // CONNECT: nothing of the head goes to the target
    std::size_t headBytes = 0;  // the browser's head, up to and with its blank line
    std::string head;           // for a plain request: the head in origin form for the target
};

enum class TargetRead {
    Incomplete,  // the head has not ended yet
    Ready,
    Unusable,  // no request a SOCKS tunnel can carry: `problem` says why, for a 400 answer
};

// Reads the browser's first head from `bytes` (what it has sent so far). A CONNECT needs
// host:port; a plain request an absolute http:// address (port 80 by default). The origin-form head
// drops Proxy-Connection, Proxy-Authorization and Connection, ends with "Connection: close" and
// gets a Host line when it had none.
TargetRead ReadSocksTarget(std::string_view bytes, SocksTarget& target, std::string& problem);

// Resolves `host` for a socks4 or socks5 proxy, which must be given an address: an IPv4 address
// (IPv6 as well when `ipv6` is allowed) as text, or "" when there is none within `limitMs` (`problem`
// says why). A literal comes back as it is.
std::string ResolveForSocks(const std::string& host, bool ipv6, int limitMs, std::string& problem);

// The SOCKS handshake on one non-blocking connection to a proxy.
class SocksHandshake {
public:
    SocksHandshake(const ProxyAccess& access, const std::string& host, uint16_t port)
        : client_(access.kind, access.user, access.password, host, port) {}

    enum class Progress { Waiting, Done, Failed, Closed, Reset };
    // Sends what is due and reads what has come, without blocking. On Done, `early` holds what the
    // target sent after the proxy's reply.
    Progress Step(const net::Socket& socket, std::string& early);
    // Whether bytes wait to go out (the socket's writability matters).
    bool Sending() const { return !pending_.empty(); }
    const net::SocksClient& Client() const { return client_; }

private:
    net::SocksClient client_;
    std::string pending_;  // to send
    std::string held_;     // received, not yet read by the client
};
