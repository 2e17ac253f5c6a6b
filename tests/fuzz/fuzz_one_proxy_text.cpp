// A text proxy list as the import reads it: fed in pieces of any size, the reader finds the same
// proxies, in file order, as a plain reading of each line on its own by the documented rule (a
// zero byte ends a line's readable text; a line whose first character past the blanks and tabs is
// '#' is a comment; only other lines with a colon count; the host from the first character that
// is no blank or tab up to a blank, tab or colon, cut at 79; then the separators; an optional sign
// and the digits of the port, 0 without digits, and the line is dropped when the port is below 0 or
// above 65535), and it counts as skipped every other line that is not blank (nothing but blanks,
// tabs and carriage returns). Hosts are terminated and never hold a separator or a line end.
// Lines in the forms with a kind or credentials (scheme://[user[:password]@]host:port and
// host:port:user:password, read from the line's first kImportFormLineMax bytes) are checked
// against a reading of their own, written apart from the reader's.
//
// Input: one byte, the size of the pieces the file is read in (0: all at once), then the file.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "listing/import_parser.h"

namespace {

struct Expected {
    std::string_view host;
    int32_t port;
    ProxyKind kind = ProxyKind::Http;
    std::string user;
    std::string password;
};

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ':';
}

// The port's digits as a number, when it is one that a connection can use. Written out as a
// text comparison, apart from the reader's running value, so that the two cannot share a mistake.
bool UsablePort(bool negative, std::string_view digits, int32_t& port) {
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) {
        port = 0;  // no digits, or only zeros, with either sign
        return true;
    }
    if (negative || digits.size() > 5 || (digits.size() == 5 && digits > "65535")) {
        return false;
    }
    port = std::stoi(std::string(digits));
    return true;
}

// %XX decoded where XX are two hex digits; any other '%' stays.
std::string Decoded(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%' && text.size() - i >= 3 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// One to five digits up to 65535.
bool FormPort(std::string_view digits, int32_t& port) {
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    port = std::stoi(std::string(digits));
    return port <= 65535;
}

enum class Form { None, Proxy, Junk };

Form ReadUrlForm(std::string_view text, Expected& proxy) {
    const std::size_t mark = text.find("://");
    if (mark == 0 || mark == std::string_view::npos ||
        text.substr(0, mark).find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") != std::string_view::npos) {
        return Form::None;
    }
    std::string scheme(text.substr(0, mark));
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme == "http" || scheme == "https") {
        proxy.kind = ProxyKind::Http;
    } else if (scheme == "socks4") {
        proxy.kind = ProxyKind::Socks4;
    } else if (scheme == "socks4a") {
        proxy.kind = ProxyKind::Socks4a;
    } else if (scheme == "socks5") {
        proxy.kind = ProxyKind::Socks5;
    } else if (scheme == "socks5h") {
        proxy.kind = ProxyKind::Socks5h;
    } else {
        return Form::Junk;
    }
    std::string_view authority = text.substr(mark + 3);
    for (char end : {'/', ' ', '\t', '\r'}) {
        authority = authority.substr(0, authority.find(end));
    }
    std::string_view hostPort = authority;
    if (const std::size_t at = authority.find_last_of('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        const std::size_t colon = userInfo.find(':');
        if (colon == 0 || userInfo.empty()) {
            return Form::Junk;
        }
        proxy.user = Decoded(userInfo.substr(0, colon));
        proxy.password = colon == std::string_view::npos ? "" : Decoded(userInfo.substr(colon + 1));
    }
    const std::size_t colon = hostPort.find_last_of(':');
    if (colon == std::string_view::npos || colon == 0) {
        return Form::Junk;
    }
    proxy.host = hostPort.substr(0, std::min(colon, kImportHostMax));
    if (hostPort.substr(0, colon).find_first_of(":[]") != std::string_view::npos ||
        !FormPort(hostPort.substr(colon + 1), proxy.port)) {
        return Form::Junk;
    }
    return Form::Proxy;
}

bool ReadSellerForm(std::string_view text, Expected& proxy) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    std::vector<std::string_view> parts;
    for (int i = 0; i < 3; ++i) {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        parts.push_back(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    if (parts[0].empty() || parts[0].find_first_of(" \t") != std::string_view::npos || parts[2].empty() ||
        !FormPort(parts[1], proxy.port)) {
        return false;
    }
    proxy.host = parts[0].substr(0, kImportHostMax);
    proxy.user = Decoded(parts[2]);
    proxy.password = Decoded(text);
    return true;
}

bool ReadLine(std::string_view line, Expected& proxy) {
    line = line.substr(0, line.find('\0'));
    if (const std::size_t first = line.find_first_not_of(" \t");
        first != std::string_view::npos && line[first] != '#' && line.find(':') != std::string_view::npos) {
        const bool cut = line.size() > kImportFormLineMax;
        const std::string_view kept =
            line.substr(first, kImportFormLineMax - std::min(first, kImportFormLineMax));
        const Form url = ReadUrlForm(kept, proxy);
        if (url != Form::None) {
            return url == Form::Proxy && !cut;
        }
        Expected seller;
        if (!cut && ReadSellerForm(kept, seller)) {
            proxy = seller;
            return true;
        }
        proxy = Expected{};
    }
    std::size_t i = line.find_first_not_of(" \t");
    i = i == std::string_view::npos ? line.size() : i;
    if (i < line.size() && line[i] == '#') {
        return false;
    }
    if (line.find(':') == std::string_view::npos) {
        return false;
    }
    const std::size_t hostStart = i;
    while (i < line.size() && !IsSeparator(line[i])) {
        ++i;
    }
    proxy.host = line.substr(hostStart, std::min(i - hostStart, kImportHostMax));
    while (i < line.size() && IsSeparator(line[i])) {
        ++i;
    }
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        ++i;
    }
    return UsablePort(negative, line.substr(digitsStart, i - digitsStart), proxy.port);
}

bool IsBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

void FuzzOneProxyText(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t pieceBytes = data[0] == 0 ? size : data[0];
    HeapCopy file(data + 1, size - 1);

    std::vector<ImportedProxy> read;
    auto take = [&](const ImportedProxy& proxy) {
        read.push_back(proxy);
        return true;
    };
    ImportLineReader reader;
    for (std::size_t at = 0; at < file.size(); at += pieceBytes) {
        HeapCopy piece(file.data() + at, std::min(pieceBytes, file.size() - at));
        FUZZ_CHECK(reader.Feed(piece.data(), piece.size(), take));
    }
    reader.Finish(take);

    std::vector<Expected> expected;
    int64_t skipped = 0;
    std::string_view rest = file.view();
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        Expected proxy{};
        if (ReadLine(line, proxy)) {
            expected.push_back(proxy);
        } else if (!IsBlankLine(line)) {
            ++skipped;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    FUZZ_CHECK(read.size() == expected.size());
    FUZZ_CHECK(reader.Skipped() == skipped);
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::size_t length = strnlen(read[i].host, sizeof read[i].host);
        FUZZ_CHECK(length <= kImportHostMax);
        const std::string_view host(read[i].host, length);
        FUZZ_CHECK(host.find_first_of(" \t:\n") == std::string_view::npos);
        FUZZ_CHECK(host == expected[i].host);
        FUZZ_CHECK(read[i].port == expected[i].port);
        FUZZ_CHECK(read[i].access.kind == expected[i].kind);
        FUZZ_CHECK(read[i].access.user == expected[i].user);
        FUZZ_CHECK(read[i].access.password == expected[i].password);
    }
}
