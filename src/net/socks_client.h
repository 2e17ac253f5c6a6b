// The client side of a SOCKS handshake (SOCKS4, SOCKS4a, SOCKS5 with RFC 1929 user/password
// authentication) over bytes alone: it says what to send and reads the proxy's replies in whatever
// pieces they arrive, so that the relay and the checker drive it from their own sockets and a
// table of cases tests every reply without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/proxy_kinds.h"

namespace net {

// The longest user name and password that RFC 1929 can carry, and the longest name SOCKS5 can.
inline constexpr std::size_t kSocksFieldLimit = 255;

enum class SocksState {
    Talking,  // bytes to send (TakeOutput) or a reply to wait for
    Done,     // the tunnel is open: every further byte is the target's
    Failed,   // the handshake failed; Reason() says why
};

enum class SocksFailure {
    None,
    Unusable,            // the request cannot be made (too long a field, no address for socks4/socks5,
                         // an IPv6 target for SOCKS4); nothing was sent
    NoAcceptableMethod,  // SOCKS5: the proxy accepts none of the offered methods
    CredentialsRefused,  // RFC 1929: the proxy refused the user name and password
    TunnelRefused,       // the proxy refused the CONNECT (a SOCKS4 code 91..93, a SOCKS5 code 1..255)
    NotSocks,            // the reply is no SOCKS reply of the version asked
};

class SocksClient {
public:
    // A CONNECT to `host` (a name, or an IPv4 or IPv6 literal, with or without brackets) and
    // `port` through a proxy of `kind` (not Http). socks4 and socks5 need an address: the caller
    // resolves a name first. `user` and `password` are offered when either is not empty (SOCKS4
    // sends the user name as its user ID).
    SocksClient(ProxyKind kind, std::string_view user, std::string_view password, std::string_view host,
                uint16_t port);

    // The bytes to send now (and forgets them); empty while a reply is awaited or at the end.
    std::string TakeOutput();
    // Reads reply bytes and returns how many it took. It stops where a reply makes it send
    // something (take that, send it, then feed the rest), and at the end of the handshake: once it
    // is Done, the rest of `bytes` is the target's first data and is the caller's. It takes nothing
    // while bytes wait to be taken.
    std::size_t Feed(std::string_view bytes);

    SocksState State() const { return state_; }
    SocksFailure Failure() const { return failure_; }
    // Why it failed, in a few words: "connection refused", "credentials refused",
    // "no acceptable methods", ...
    const std::string& Reason() const { return reason_; }

private:
    enum class Stage { Socks4Reply, MethodReply, AuthReply, ConnectReply };

    void Fail(SocksFailure failure, std::string reason);
    void StartConnect();
    void FeedSocks4();
    void FeedMethod();
    void FeedAuth();
    void FeedConnect();

    ProxyKind kind_;
    std::string user_;
    std::string password_;
    std::string host_;  // SOCKS5: the address type and the address (or the name's length and name)
    uint16_t port_;
    bool credentials_;
    SocksState state_ = SocksState::Talking;
    SocksFailure failure_ = SocksFailure::None;
    std::string reason_;
    Stage stage_ = Stage::Socks4Reply;
    std::string output_;
    std::string reply_;  // the part of the current reply read so far
};

// The text of a SOCKS5 reply code ("connection refused", ...), and of a SOCKS4 one (90..93).
std::string Socks5ReplyText(uint8_t code);
std::string Socks4ReplyText(uint8_t code);

}  // namespace net
