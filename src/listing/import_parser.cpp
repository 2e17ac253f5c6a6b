// The loose reading of text proxy lists.
#include "listing/import_parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "state/hex_digit.h"

namespace {

// A port's digits are held at this once they pass 65535, so that no run of them can overflow
// into a usable port.
constexpr int64_t kPortAbove = 65536;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ':';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

struct Scheme {
    std::string_view name;
    ProxyKind kind;
};
// ReadUrl lowercases only the input before comparing, so these names must stay lowercase; "https"
// reads as an HTTP proxy.
constexpr std::array<Scheme, 6> kSchemes = {{{"http", ProxyKind::Http},
                                             {"https", ProxyKind::Http},
                                             {"socks4", ProxyKind::Socks4},
                                             {"socks4a", ProxyKind::Socks4a},
                                             {"socks5", ProxyKind::Socks5},
                                             {"socks5h", ProxyKind::Socks5h}}};

// A '%' counts only when two hex digits follow; otherwise it is copied as it stands. For example
// "p%40ss" gives "p@ss", while "50%" stays "50%".
std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) << 4 | HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A port of one to five digits, 0 to 65535; -1 otherwise.
int32_t PortOf(std::string_view digits) {
    // At most five digits keeps the sum within int32_t; "080" gives 80, "65536" gives -1.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return IsDigit(c); })) {
        return -1;
    }
    int32_t port = 0;
    for (char c : digits) {
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : -1;
}

// Longer hosts are cut to kImportHostMax characters, not refused; the host array needs room for
// kImportHostMax + 1 characters for the terminator.
void SetHost(ImportedProxy& proxy, std::string_view host) {
    const std::size_t length = std::min(host.size(), kImportHostMax);
    std::memcpy(proxy.host, host.data(), length);
    proxy.host[length] = '\0';
}

// The scheme's name when the text starts with letters, digits, '+', '-' or '.' and then "://";
// empty otherwise.
std::string_view SchemeOf(std::string_view text) {
    const std::size_t end = text.find("://");
    if (end == std::string_view::npos || end == 0) {
        return {};
    }
    const std::string_view name = text.substr(0, end);
    const bool schemeLike = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    });
    return schemeLike ? name : std::string_view();
}

// scheme://[user[:password]@]host:port[/...| ...]: false when it gives no proxy.
bool ReadUrl(std::string_view scheme, std::string_view rest, ImportedProxy& proxy) {
    const auto known = std::find_if(kSchemes.begin(), kSchemes.end(), [scheme](const Scheme& s) {
        return s.name.size() == scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), s.name.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    });
    if (known == kSchemes.end()) {
        return false;
    }
    proxy.access = ProxyAccess{};
    proxy.access.kind = known->kind;
    // The authority ends at the first '/', blank or '\r'; any path or trailing text is ignored.
    std::string_view authority = rest.substr(0, rest.find_first_of("/ \t\r"));
    // The last '@' is taken, so "u:p@ss@h:1" gives user "u" and password "p@ss".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        proxy.access.user = PercentDecoded(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            proxy.access.password = PercentDecoded(userInfo.substr(colon + 1));
        }
        if (proxy.access.user.empty()) {
            return false;
        }
        authority.remove_prefix(at + 1);
    }
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    const std::string_view host = authority.substr(0, colon);
    if (host.find_first_of(":[]") != std::string_view::npos) {
        return false;  // an IPv6 address: the list holds IPv4 proxies only
    }
    const int32_t port = PortOf(authority.substr(colon + 1));
    if (port < 0) {
        return false;
    }
    SetHost(proxy, host);
    proxy.port = port;
    return true;
}

// host:port:user:password, nothing else: false when the line is not in that form.
bool ReadSellerForm(std::string_view line, ImportedProxy& proxy) {
    const std::size_t hostEnd = line.find(':');
    if (hostEnd == std::string_view::npos || hostEnd == 0) {
        return false;
    }
    const std::string_view host = line.substr(0, hostEnd);
    const std::size_t portEnd = line.find(':', hostEnd + 1);
    const std::size_t userEnd =
        portEnd == std::string_view::npos ? std::string_view::npos : line.find(':', portEnd + 1);
    if (userEnd == std::string_view::npos || userEnd == portEnd + 1 ||
        host.find_first_of(" \t") != std::string_view::npos) {
        return false;
    }
    const int32_t port = PortOf(line.substr(hostEnd + 1, portEnd - hostEnd - 1));
    if (port < 0) {
        return false;
    }
    SetHost(proxy, host);
    proxy.port = port;
    proxy.access = ProxyAccess{};
    proxy.access.user = PercentDecoded(line.substr(portEnd + 1, userEnd - portEnd - 1));
    proxy.access.password = PercentDecoded(line.substr(userEnd + 1));
    return true;
}

}  // namespace

// proxy_.host is not cleared: hostLength_ counts what Step writes, and EndLine adds the
// terminator.
void ImportLineReader::StartLine() {
    state_ = State::Blanks;
    lineStarted_ = false;
    hasColon_ = false;
    blank_ = true;
    negative_ = false;
    hostLength_ = 0;
    port_ = 0;
    line_.clear();
    lineCut_ = false;
    proxy_.access = ProxyAccess{};
}

// Two readings run side by side: a state machine for the loose "host separators port" form, and a
// copy of the line in line_ for the URL and seller forms that EndLine tries first.
void ImportLineReader::Step(char c) {
    lineStarted_ = true;
    // Noted before the early returns, so text after a '#' or a zero byte still makes the line
    // non-blank.
    if (!IsBlank(c) && c != '\r') {
        blank_ = false;
    }
    if (state_ == State::Ended || state_ == State::Comment) {
        return;
    }
    if (c == '\0') {
        state_ = State::Ended;
        return;
    }
    // Past kImportFormLineMax the copy stops and lineCut_ keeps the URL and seller forms from
    // reading a cut line; the state machine still reads on.
    if (line_.size() < kImportFormLineMax) {
        line_ += c;
    } else {
        lineCut_ = true;
    }
    // A line without any colon gives no proxy in any form.
    if (c == ':') {
        hasColon_ = true;
    }
    switch (state_) {
        case State::Blanks:
            if (IsBlank(c)) {
                return;
            }
            if (c == '#') {
                state_ = State::Comment;
                return;
            }
            state_ = State::Host;
            [[fallthrough]];
        case State::Host:
            if (!IsSeparator(c)) {
                // Host characters past kImportHostMax are dropped, so the host is cut rather than
                // refused.
                if (hostLength_ < kImportHostMax) {
                    proxy_.host[hostLength_++] = c;
                }
                return;
            }
            state_ = State::Separators;
            [[fallthrough]];
        case State::Separators:
            if (IsSeparator(c)) {
                return;
            }
            state_ = State::Sign;
            [[fallthrough]];
        // One optional sign may precede the digits; "-0" still gives port 0, but any other
        // negative port is refused in EndLine.
        case State::Sign:
            state_ = State::Digits;
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                return;
            }
            [[fallthrough]];
        case State::Digits:
            // The first non-digit ends the port, so "8080abc" gives 8080; with no digits at all
            // the port stays 0.
            if (!IsDigit(c)) {
                state_ = State::Rest;
                return;
            }
            // Held at kPortAbove once past 65535: "99999" ends at 65536 and is refused.
            port_ = std::min<int64_t>(port_ * 10 + (c - '0'), kPortAbove);
            return;
        case State::Rest:
        case State::Comment:
        case State::Ended:
            return;
    }
}

bool ImportLineReader::ReadForms(bool& taken) {
    std::string_view line = line_;
    const std::size_t first = line.find_first_not_of(" \t");
    line.remove_prefix(first == std::string_view::npos ? line.size() : first);
    // A scheme-like start makes the URL form decide alone: taken is set even when the URL fails,
    // so the loose form is never tried for it.
    if (const std::string_view scheme = SchemeOf(line); !scheme.empty()) {
        taken = true;
        return !lineCut_ && ReadUrl(scheme, line.substr(scheme.size() + 3), proxy_);
    }
    const std::size_t last = line.find_last_not_of(" \t\r");
    line = line.substr(0, last == std::string_view::npos ? 0 : last + 1);
    // For the seller form, taken is set only when it succeeds, leaving a failed line to the loose
    // form.
    taken = !lineCut_ && ReadSellerForm(line, proxy_);
    return taken;
}

// Every non-blank line that gives no proxy adds to skipped_, comment lines included; a line of
// only blanks and '\r' does not.
bool ImportLineReader::EndLine() {
    bool usable = hasColon_ && state_ != State::Comment;
    bool taken = false;
    if (usable) {
        const bool read = ReadForms(taken);
        // Without a taken form, the loose result stands: a port held at kPortAbove or a nonzero
        // negative one is refused.
        usable = taken ? read : port_ < kPortAbove && !(negative_ && port_ > 0);
    }
    if (taken) {
        if (!usable) {
            ++skipped_;
        }
        return usable;
    }
    if (!usable) {
        if (!blank_) {
            ++skipped_;
        }
        return false;
    }
    proxy_.host[hostLength_] = '\0';
    proxy_.port = static_cast<int32_t>(port_);
    return true;
}

// found turns true only when the reader hands over a proxy; when it hands over more than one, the
// callback keeps the last.
bool ParseImportLine(std::string_view line, ImportedProxy& proxy) {
    ImportLineReader reader;
    bool found = false;
    auto take = [&](const ImportedProxy& read) {
        proxy = read;
        found = true;
        return true;
    };
    reader.Feed(line.data(), line.size(), take);
    reader.Finish(take);
    return found;
}
