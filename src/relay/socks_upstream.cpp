// A browser's request through a SOCKS proxy: its target, its head in origin form, the name
// resolution that socks4 and socks5 need, and the handshake on the proxy's connection.
#include "relay/socks_upstream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "state/proxy_list.h"
#include "state/threads.h"

namespace {

// A lookup runs on a thread of its own, so that its wait can be bounded: getaddrinfo itself has no
// time limit of its own that the relay could choose. A lookup stack needs room for the resolver.
constexpr std::size_t kLookupStackBytes = 256 * 1024;
// The longest head that is read to find the target: what the relay keeps to send again.
constexpr std::size_t kHeadLimitBytes = 65536;

// Both views must have the same length, then each byte pair is compared after std::tolower on its
// unsigned value, so "connect", "Host" and "HOST" match the names they are checked against
// whatever their case.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "host:port", "[v6]:port" or, when `defaultPort` is not 0, either without the port. False when
// the host is empty or the port is no number from 1 to 65535.
bool SplitAuthority(std::string_view authority, uint16_t defaultPort, std::string& host, uint16_t& port) {
    std::string_view portText;
    // Bracketed form: the host is what lies between the brackets, so "[::1]:8080" gives host "::1"
    // and port text "8080". A missing ']' fails, and so does anything after it that is not ':'
    // followed by the port.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            portText = after.substr(1);
        }
    } else {
        // Unbracketed form: the last colon splits host from port, so "example.com:8080" gives
        // "example.com" and "8080". With no colon, rfind gives npos, the whole authority becomes
        // the host, and the port text stays empty.
        const std::size_t colon = authority.rfind(':');
        host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
        }
        // After that split, a host that still holds a colon is a bare IPv6 literal such as "::1",
        // which cannot be told apart from a port.
        if (host.find(':') != std::string::npos) {
            return false;  // an IPv6 literal needs its brackets
        }
    }
    if (host.empty()) {
        return false;
    }
    // An empty port text (no colon, or "host:" and "[v6]:") takes defaultPort. With 0, as CONNECT
    // passes, the authority is refused, so a tunnel always needs its port.
    if (portText.empty()) {
        port = defaultPort;
        return defaultPort != 0;
    }
    // The check runs before each digit is added, so value never exceeds 655359 and the uint32
    // cannot overflow on a long digit string. "65536" passes the loop, and the final range check
    // refuses it, as it refuses "0".
    uint32_t value = 0;
    for (char c : portText) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    port = static_cast<uint16_t>(value);
    return value >= 1 && value <= 65535;
}

// Headers that belong to the hop between the browser and a proxy, and the one the relay replaces.
bool DroppedHeader(std::string_view name) {
    return EqualNoCase(name, "Proxy-Connection") || EqualNoCase(name, "Proxy-Authorization") ||
           EqualNoCase(name, "Connection");
}

}  // namespace

TargetRead ReadSocksTarget(std::string_view bytes, SocksTarget& target, std::string& problem) {
    // Only the first kHeadLimitBytes are searched. With no blank line there, a buffer that has
    // reached the limit can never hold a usable head, and a shorter one may still get its end.
    const std::size_t blank = bytes.substr(0, kHeadLimitBytes).find("\r\n\r\n");
    if (blank == std::string_view::npos) {
        if (bytes.size() >= kHeadLimitBytes) {
            problem = "The request head is longer than " + std::to_string(kHeadLimitBytes) + " bytes.";
            return TargetRead::Unusable;
        }
        return TargetRead::Incomplete;
    }
    // The target is reset so that fields of an earlier call do not remain. The head view keeps the
    // last field's CRLF (blank + 2), so every field in the loop below ends with a CRLF that can be
    // found.
    target = SocksTarget{};
    target.headBytes = blank + 4;
    const std::string_view head = bytes.substr(0, blank + 2);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
    if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos) {
        problem = "The request line is not \"METHOD address HTTP/version\".";
        return TargetRead::Unusable;
    }
    const std::string_view method = line.substr(0, space1);
    const std::string_view address = line.substr(space1 + 1, space2 - space1 - 1);
    const std::string_view version = line.substr(space2 + 1);
    // A CONNECT keeps its head untouched, since none of it goes to the target; only host and port
    // are taken from its address.
    if (method == "CONNECT") {
        target.tunnel = true;
        if (!SplitAuthority(address, 0, target.host, target.port)) {
            problem = "CONNECT needs a host and a port (host:port).";
            return TargetRead::Unusable;
        }
        return TargetRead::Ready;
    }
    // The scheme is the text before "://", or the whole address when there is none. The size test
    // then refuses a bare "http", and "/path" is refused because it is not http.
    const std::string_view scheme =
        address.substr(0, std::min<std::size_t>(address.find("://"), address.size()));
    if (EqualNoCase(scheme, "https")) {
        problem = "An https:// address goes through a SOCKS proxy only in a CONNECT tunnel.";
        return TargetRead::Unusable;
    }
    if (!EqualNoCase(scheme, "http") || scheme.size() == address.size()) {
        problem = "A request to a proxy needs an absolute http:// address.";
        return TargetRead::Unusable;
    }
    std::string_view rest = address.substr(scheme.size() + 3);
    const std::size_t pathAt = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, pathAt);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    if (!SplitAuthority(authority, 80, target.host, target.port)) {
        problem = "The address has no usable host and port.";
        return TargetRead::Unusable;
    }
    std::string_view path = rest.substr(pathAt);
    path = path.substr(0, std::min(path.find('#'), path.size()));
    std::string out;
    out.reserve(head.size() + 32);
    out.append(method).append(" ");
    if (path.empty() || path.front() != '/') {
        out.append("/");
    }
    out.append(path).append(" ").append(version).append("\r\n");
    bool hasHost = false;
    std::size_t at2 = lineEnd + 2;
    while (at2 < head.size()) {
        const std::size_t end = head.find("\r\n", at2);
        const std::string_view field = head.substr(at2, end - at2);
        at2 = end + 2;
        // A folded line continues the field before it: it goes or stays with that one.
        const std::string_view name = field.substr(0, std::min(field.find(':'), field.size()));
        if (DroppedHeader(name)) {
            while (at2 < head.size() && (head[at2] == ' ' || head[at2] == '\t')) {
                at2 = head.find("\r\n", at2) + 2;
            }
            continue;
        }
        // The browser's own Host line is kept as sent. Only when there is none is one added from
        // the authority, without userinfo and with its port as written.
        hasHost = hasHost || EqualNoCase(name, "Host");
        out.append(field).append("\r\n");
    }
    if (!hasHost) {
        out.append("Host: ").append(authority).append("\r\n");
    }
    out.append("Connection: close\r\n\r\n");
    target.head = std::move(out);
    return TargetRead::Ready;
}

// An IPv4 literal comes back at once. An IPv6 literal does so only when ipv6 is allowed; any other
// host goes to the lookup below.
std::string ResolveForSocks(const std::string& host, bool ipv6, int limitMs, std::string& problem) {
    unsigned char literal[16];
    if (inet_pton(AF_INET, host.c_str(), literal) == 1 ||
        (ipv6 && inet_pton(AF_INET6, host.c_str(), literal) == 1)) {
        return host;
    }
    // The state is held by a shared_ptr in both the caller and the lookup thread, so a thread that
    // finishes after the caller has stopped waiting still writes into live memory. The last owner
    // frees it.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int error = 0;
        std::string address;
    };
    auto lookup = std::make_shared<Lookup>();
    const bool started = StartDetachedThread(
        [lookup, host, ipv6] {
            addrinfo hints{};
            hints.ai_family = ipv6 ? AF_UNSPEC : AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* results = nullptr;
            const int error = getaddrinfo(host.c_str(), nullptr, &hints, &results);
            std::string found;
            // An IPv4 address first: the proxy may well have no IPv6 route.
            for (int family : {AF_INET, AF_INET6}) {
                for (const addrinfo* r = error == 0 ? results : nullptr; r != nullptr && found.empty();
                     r = r->ai_next) {
                    char text[INET6_ADDRSTRLEN] = {};
                    if (r->ai_family == family && family == AF_INET) {
                        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr, text,
                                  sizeof text);
                    } else if (r->ai_family == family) {
                        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(r->ai_addr)->sin6_addr,
                                  text, sizeof text);
                    }
                    found = text;
                }
            }
            if (results != nullptr) {
                freeaddrinfo(results);
            }
            // The result is stored and notified under the mutex. Together with the predicate in
            // wait_for, this catches a lookup that finishes before the caller begins to wait, as
            // well as spurious wakeups.
            std::lock_guard<std::mutex> hold(lookup->mutex);
            lookup->finished = true;
            lookup->error = error;
            lookup->address = found;
            lookup->done.notify_all();
        },
        kLookupStackBytes);
    if (!started) {
        problem = "Quillon could not start the lookup of " + host + ".";
        return {};
    }
    std::unique_lock<std::mutex> hold(lookup->mutex);
    // On timeout the thread keeps running detached and the caller returns "". The message uses
    // whole seconds, so a limit of 1500 ms shows as "1 s".
    if (!lookup->done.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return lookup->finished; })) {
        problem = "The lookup of " + host + " took longer than " + std::to_string(limitMs / 1000) + " s.";
        return {};
    }
    // An empty address with error 0 means the name resolved, but to no address of an allowed
    // family.
    if (lookup->address.empty()) {
        problem = "Quillon could not find the address of " + host +
                  (lookup->error != 0 ? std::string(" (") + gai_strerror(lookup->error) + ")." : ".");
    }
    return lookup->address;
}

SocksHandshake::Progress SocksHandshake::Step(const net::Socket& socket, std::string& early) {
    for (;;) {
        // Each round first gathers the client's new output and stops once the client leaves
        // Talking. A partial send keeps the rest in pending_ and returns Waiting, so the caller
        // waits for writability through Sending().
        pending_ += client_.TakeOutput();
        if (client_.State() != net::SocksState::Talking) {
            break;
        }
        if (!pending_.empty()) {
            const ssize_t sent = net::Send(socket, pending_.data(), pending_.size());
            if (sent < 0) {
                if (net::LastSocketError() == net::kWouldBlock) {
                    return Progress::Waiting;
                }
                return net::LastSocketError() == net::kConnReset ? Progress::Reset : Progress::Closed;
            }
            pending_.erase(0, static_cast<std::size_t>(sent));
            if (!pending_.empty()) {
                return Progress::Waiting;
            }
        }
        // The socket is read only when nothing from before is held, so bytes the client could not
        // take yet are fed again after its next output is sent. A read of 0 bytes means the proxy
        // closed the connection.
        if (held_.empty()) {
            char buffer[1024];
            const ssize_t got = net::ReceiveNow(socket, buffer, sizeof buffer);
            if (got == 0) {
                return Progress::Closed;
            }
            if (got < 0) {
                if (net::LastSocketError() == net::kWouldBlock) {
                    return Progress::Waiting;
                }
                return net::LastSocketError() == net::kConnReset ? Progress::Reset : Progress::Closed;
            }
            held_.assign(buffer, static_cast<std::size_t>(got));
        }
        // What the client does not take yet waits for the request it must send first.
        held_.erase(0, client_.Feed(held_));
    }
    // Bytes still held after the proxy's reply already belong to the target and go to the caller
    // in `early`. Any other final state is Failed.
    if (client_.State() == net::SocksState::Done) {
        early = std::move(held_);
        return Progress::Done;
    }
    return Progress::Failed;
}
