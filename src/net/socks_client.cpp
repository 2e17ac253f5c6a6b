// The client side of a SOCKS handshake, over bytes alone.
#include "net/socks_client.h"

#include <arpa/inet.h>

#include <cstdio>
#include <utility>

namespace net {

namespace {

// RFC 1928's numbers.
constexpr uint8_t kSocks5 = 5;
// The method the greeting always offers. A proxy that picks it goes straight to the CONNECT
// request.
constexpr uint8_t kMethodNone = 0x00;
// Offered only when credentials_ is set. A proxy that picks it when it was not offered fails as
// NotSocks.
constexpr uint8_t kMethodUserPassword = 0x02;
// The METHOD value a SOCKS5 proxy sends when it accepts none of the offered methods.
constexpr uint8_t kNoAcceptableMethods = 0xFF;
constexpr uint8_t kCommandConnect = 1;
// These ATYP values serve twice: they lead host_ in the request, and FeedConnect checks the
// reply's BND.ADDR type against them.
constexpr uint8_t kAddressIpv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIpv6 = 4;
// SOCKS4's.
constexpr uint8_t kSocks4 = 4;
// Any other CD value is a refusal (91..93) or not a SOCKS4 reply at all.
constexpr uint8_t kSocks4Granted = 90;
// A SOCKS4 reply is VN, CD, DSTPORT (2 bytes) and DSTIP (4 bytes): 1 + 1 + 2 + 4 = 8.
constexpr std::size_t kSocks4ReplySize = 8;

enum class HostForm { Name, Ipv4, Ipv6 };

// The form of `host` and, for a literal, its address bytes in network order. Brackets around an
// IPv6 literal are dropped.
HostForm ParseHost(std::string_view host, std::string& address) {
    // Brackets are stripped from any host, so "[::1]" parses as IPv6, and "[x]" becomes the name
    // "x".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // A copy is needed because inet_pton takes a NUL-terminated string, and a string_view need not
    // end in one.
    const std::string text(host);
    unsigned char bytes[16];
    // IPv4 is tried first. The buffer is sized for the 16 bytes of an IPv6 address, and only 4
    // bytes are kept on an IPv4 match.
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        address.assign(reinterpret_cast<const char*>(bytes), 4);
        return HostForm::Ipv4;
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        address.assign(reinterpret_cast<const char*>(bytes), 16);
        return HostForm::Ipv6;
    }
    // For a name, address holds the text itself. It can be empty, and the constructor rejects that
    // case.
    address = text;
    return HostForm::Name;
}

// Writes the port high byte first, in network order. For example, 1080 = 0x0438 gives the bytes
// 0x04, 0x38.
void AppendPort(std::string& out, uint16_t port) {
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
}

// The cast makes a byte of 0x80 or more read as 128..255 even where char is signed. Without it, a
// method byte of 0xFF would read as -1 and never equal kNoAcceptableMethods.
uint8_t Byte(const std::string& bytes, std::size_t index) {
    return static_cast<uint8_t>(bytes[index]);
}

// Formats a byte with two hex digits, for example 255 gives "0xFF". That is five characters with
// the terminator, well inside the buffer.
std::string Hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

// Codes 0..8 are the defined SOCKS5 reply codes. Any other code is shown in hex.
std::string Socks5ReplyText(uint8_t code) {
    switch (code) {
        case 0:
            return "succeeded";
        case 1:
            return "general SOCKS server failure";
        case 2:
            return "connection not allowed by ruleset";
        case 3:
            return "network unreachable";
        case 4:
            return "host unreachable";
        case 5:
            return "connection refused";
        case 6:
            return "TTL expired";
        case 7:
            return "command not supported";
        case 8:
            return "address type not supported";
        default:
            return "unknown reply code " + Hex(code);
    }
}

// Unlike Socks5ReplyText, unknown codes here are shown in decimal.
std::string Socks4ReplyText(uint8_t code) {
    switch (code) {
        case 90:
            return "request granted";
        case 91:
            return "request rejected or failed";
        case 92:
            return "request rejected: no identd reached on the client";
        case 93:
            return "request rejected: identd reported another user ID";
        default:
            return "unknown reply code " + std::to_string(code);
    }
}

// Either queues the first message in output_ and sets stage_, or calls Fail, leaving nothing to
// send. The checks run in order: Http, then an empty target, then the SOCKS4 rules, then the
// SOCKS5 length limits.
SocksClient::SocksClient(ProxyKind kind, std::string_view user, std::string_view password,
                         std::string_view host, uint16_t port)
    : kind_(kind),
      user_(user),
      password_(password),
      port_(port),
      credentials_(!user.empty() || !password.empty()) {
    std::string address;
    const HostForm form = ParseHost(host, address);
    if (kind == ProxyKind::Http) {
        Fail(SocksFailure::Unusable, "not a SOCKS proxy");
        return;
    }
    // An empty host, or "[]" after bracket stripping, leaves an empty name.
    if (form == HostForm::Name && address.empty()) {
        Fail(SocksFailure::Unusable, "no target host");
        return;
    }
    if (kind == ProxyKind::Socks4 || kind == ProxyKind::Socks4a) {
        if (form == HostForm::Ipv6) {
            Fail(SocksFailure::Unusable, "SOCKS4 cannot reach an IPv6 address");
            return;
        }
        if (form == HostForm::Name && kind == ProxyKind::Socks4) {
            Fail(SocksFailure::Unusable, "socks4 needs an address, not a name");
            return;
        }
        // The user ID and the name end with a zero byte, so neither may hold one.
        if (user_.find('\0') != std::string::npos ||
            (form == HostForm::Name && address.find('\0') != std::string::npos)) {
            Fail(SocksFailure::Unusable, "a zero byte in the user name or the host name");
            return;
        }
        if (user_.size() > kSocksFieldLimit ||
            (form == HostForm::Name && address.size() > kSocksFieldLimit)) {
            Fail(SocksFailure::Unusable, "user name or host name longer than 255 bytes");
            return;
        }
        output_.push_back(static_cast<char>(kSocks4));
        output_.push_back(static_cast<char>(kCommandConnect));
        AppendPort(output_, port_);
        // SOCKS4a: an address of 0.0.0.x (x not 0) says that the name follows the user ID.
        output_ += form == HostForm::Name ? std::string("\0\0\0\1", 4) : address;
        output_ += user_;
        output_.push_back('\0');
        // Only a SOCKS4a name reaches this point, because SOCKS4 with a name was rejected above.
        if (form == HostForm::Name) {
            output_ += address;
            output_.push_back('\0');
        }
        stage_ = Stage::Socks4Reply;
        return;
    }
    // Any other SOCKS5 kind that reaches this point may carry a name, which is sent inside host_
    // for the proxy to resolve.
    if (form == HostForm::Name && kind == ProxyKind::Socks5) {
        Fail(SocksFailure::Unusable, "socks5 needs an address, not a name");
        return;
    }
    // Each of these lengths is sent in one byte, so 256 would wrap around to 0.
    if (user_.size() > kSocksFieldLimit) {
        Fail(SocksFailure::Unusable, "user name longer than 255 bytes");
        return;
    }
    if (password_.size() > kSocksFieldLimit) {
        Fail(SocksFailure::Unusable, "password longer than 255 bytes");
        return;
    }
    if (form == HostForm::Name && address.size() > kSocksFieldLimit) {
        Fail(SocksFailure::Unusable, "host name longer than 255 bytes");
        return;
    }
    // host_ is kept until StartConnect. For example, the name "a.b" gives 03 03 'a' '.' 'b', and
    // an IPv4 address gives 01 followed by its 4 bytes.
    host_ = std::string(1, static_cast<char>(form == HostForm::Ipv4   ? kAddressIpv4
                                             : form == HostForm::Ipv6 ? kAddressIpv6
                                                                      : kAddressName));
    if (form == HostForm::Name) {
        host_.push_back(static_cast<char>(address.size()));
    }
    host_ += address;
    output_.push_back(static_cast<char>(kSocks5));
    if (credentials_) {
        // Braces pick the initializer-list constructor, so the leading 2 is the NMETHODS byte, not
        // a repeat count. The whole greeting is then 05 02 00 02.
        output_ += std::string{2, static_cast<char>(kMethodNone), static_cast<char>(kMethodUserPassword)};
    } else {
        output_ += std::string{1, static_cast<char>(kMethodNone)};
    }
    stage_ = Stage::MethodReply;
}

// Leaving output_ empty is what lets Feed read again.
std::string SocksClient::TakeOutput() {
    return std::exchange(output_, std::string());
}

// Clearing output_ means a message that was only partly built is never sent. Setting the state to
// Failed makes Feed take nothing more.
void SocksClient::Fail(SocksFailure failure, std::string reason) {
    state_ = SocksState::Failed;
    failure_ = failure;
    reason_ = std::move(reason);
    output_.clear();
}

// Builds the request VER, CMD, RSV, then host_ and the port. reply_ is cleared here because
// FeedAuth does not clear it after reading its 2-byte reply.
void SocksClient::StartConnect() {
    output_.push_back(static_cast<char>(kSocks5));
    output_.push_back(static_cast<char>(kCommandConnect));
    output_.push_back('\0');
    output_ += host_;
    AppendPort(output_, port_);
    stage_ = Stage::ConnectReply;
    reply_.clear();
}

std::size_t SocksClient::Feed(std::string_view bytes) {
    std::size_t used = 0;
    // One byte at a time into the current reply: each stage knows from the bytes so far whether it
    // needs more, so a reply split anywhere reads the same as one whole.
    // A reply that asks for a request stops the reading: its answer cannot come before it is sent.
    while (state_ == SocksState::Talking && used < bytes.size() && output_.empty()) {
        reply_.push_back(bytes[used++]);
        switch (stage_) {
            case Stage::Socks4Reply:
                FeedSocks4();
                break;
            case Stage::MethodReply:
                FeedMethod();
                break;
            case Stage::AuthReply:
                FeedAuth();
                break;
            case Stage::ConnectReply:
                FeedConnect();
                break;
        }
    }
    // This can be less than bytes.size(). The unread rest is either a reply that must wait until
    // output_ is taken, or, once the state is Done, the target's own data.
    return used;
}

void SocksClient::FeedSocks4() {
    // VN (0; some proxies answer 4), CD, DSTPORT, DSTIP.
    if (reply_.size() == 1 && Byte(reply_, 0) != 0 && Byte(reply_, 0) != kSocks4) {
        Fail(SocksFailure::NotSocks, "no SOCKS4 reply");
    } else if (reply_.size() == 2 && Byte(reply_, 1) != kSocks4Granted) {
        const uint8_t code = Byte(reply_, 1);
        if (code >= 91 && code <= 93) {
            Fail(SocksFailure::TunnelRefused, Socks4ReplyText(code));
        } else {
            Fail(SocksFailure::NotSocks, "no SOCKS4 reply (code " + std::to_string(code) + ")");
        }
    } else if (reply_.size() == kSocks4ReplySize) {
        state_ = SocksState::Done;
    }
}

void SocksClient::FeedMethod() {
    if (reply_.size() == 1 && Byte(reply_, 0) != kSocks5) {
        Fail(SocksFailure::NotSocks, "no SOCKS5 reply");
    } else if (reply_.size() == 2) {
        const uint8_t method = Byte(reply_, 1);
        // Cleared so the next reply, whether auth or connect, starts at index 0.
        reply_.clear();
        if (method == kNoAcceptableMethods) {
            Fail(SocksFailure::NoAcceptableMethod,
                 credentials_ ? "no acceptable methods" : "no acceptable methods (it may want credentials)");
        } else if (method == kMethodNone) {
            StartConnect();
        } else if (method == kMethodUserPassword && credentials_) {
            // RFC 1929: VER 1, ULEN, UNAME, PLEN, PASSWD.
            output_.push_back('\1');
            // The constructor already limited both sizes to 255, so each fits in its length byte.
            output_.push_back(static_cast<char>(user_.size()));
            output_ += user_;
            output_.push_back(static_cast<char>(password_.size()));
            output_ += password_;
            stage_ = Stage::AuthReply;
        } else {
            // For example, 0x02 chosen when no credentials were offered.
            Fail(SocksFailure::NotSocks, "chose a method that was not offered (" + Hex(method) + ")");
        }
    }
}

void SocksClient::FeedAuth() {
    // VER is 1; a few servers answer with 5, which says as much.
    if (reply_.size() == 1 && Byte(reply_, 0) != 1 && Byte(reply_, 0) != kSocks5) {
        Fail(SocksFailure::NotSocks, "no RFC 1929 reply");
    } else if (reply_.size() == 2) {
        // STATUS 0 means the proxy accepted the credentials. Any other value is a refusal.
        if (Byte(reply_, 1) != 0) {
            Fail(SocksFailure::CredentialsRefused, "credentials refused");
        } else {
            StartConnect();
        }
    }
}

void SocksClient::FeedConnect() {
    // VER, REP, RSV, ATYP, BND.ADDR (4, 16 or 1 + its length), BND.PORT.
    const std::size_t have = reply_.size();
    if (have == 1 && Byte(reply_, 0) != kSocks5) {
        Fail(SocksFailure::NotSocks, "no SOCKS5 reply");
    } else if (have == 2 && Byte(reply_, 1) != 0) {
        // A refusal ends the exchange whatever follows: some proxies close straight after REP.
        Fail(SocksFailure::TunnelRefused, Socks5ReplyText(Byte(reply_, 1)));
    } else if (have == 4) {
        // The type is checked as soon as it arrives, before any length is worked out from it.
        const uint8_t type = Byte(reply_, 3);
        if (type != kAddressIpv4 && type != kAddressName && type != kAddressIpv6) {
            Fail(SocksFailure::NotSocks, "no SOCKS5 reply (address type " + Hex(type) + ")");
        }
    } else if (have > 4) {
        const uint8_t type = Byte(reply_, 3);
        // The whole reply length comes from ATYP: 10 bytes for IPv4, 22 for IPv6, and 5 + length +
        // 2 for a name. For example, a name length of 11 gives 18. The last branch only ever sees
        // kAddressName, because any other unlisted type already failed at 4 bytes, and the length
        // byte at index 4 exists once have > 4.
        const std::size_t whole = type == kAddressIpv4   ? 4 + 4 + 2
                                  : type == kAddressIpv6 ? 4 + 16 + 2
                                                         : 5 + Byte(reply_, 4) + 2;
        if (have == whole) {
            // From here on, Feed takes nothing more, so any byte after this reply stays with the
            // caller as target data.
            state_ = SocksState::Done;
        }
    }
}

}  // namespace net
