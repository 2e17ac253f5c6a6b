// Signature search and anonymity verdict.
#include "checking/verdict.h"

#include <strings.h>

bool ContainsText(std::string_view text, std::string_view needle) {
    std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) {
        text = text.substr(0, zero);
    }
    return text.find(needle) != std::string_view::npos;
}

bool IsAnonymous(std::string_view text, std::string_view hostName, std::string_view ipText) {
    return !ContainsText(text, hostName) && !ContainsText(text, ipText);
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The dotted IPv4 address that starts at `text[at]`, or empty: four parts of one to three digits
// of at most 255 each, not running on into more digits or another dotted part.
std::string_view DottedAt(std::string_view text, std::size_t at) {
    std::size_t end = at;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (end >= text.size() || text[end] != '.') {
                return {};
            }
            ++end;
        }
        std::size_t digits = 0;
        int value = 0;
        while (end < text.size() && IsDigit(text[end]) && digits < 4) {
            value = value * 10 + (text[end] - '0');
            ++end;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return {};
        }
    }
    const bool runsOn =
        end < text.size() &&
        (IsDigit(text[end]) || (text[end] == '.' && end + 1 < text.size() && IsDigit(text[end + 1])));
    return runsOn ? std::string_view() : text.substr(at, end - at);
}

}  // namespace

std::vector<std::string_view> AddressesIn(std::string_view text) {
    std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) {
        text = text.substr(0, zero);
    }
    std::vector<std::string_view> addresses;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!IsDigit(text[at]) || (at > 0 && (IsDigit(text[at - 1]) || text[at - 1] == '.'))) {
            continue;
        }
        std::string_view address = DottedAt(text, at);
        if (!address.empty()) {
            addresses.push_back(address);
            at += address.size() - 1;
        }
    }
    return addresses;
}

bool ContainsAddress(std::string_view text, std::string_view address) {
    for (std::string_view found : AddressesIn(text)) {
        if (found == address) {
            return true;
        }
    }
    return false;
}

std::string ForwardedHeaders(std::string_view capture) {
    // Lines end at LF, with or without a CR before it: a proxy may send either, or a mix, and a
    // split that knew only CRLF would take the line after a bare-LF Host line for part of it.
    std::string kept;
    std::size_t lineStart = capture.find('\n');
    if (lineStart == std::string_view::npos) {
        return kept;  // a request line alone
    }
    lineStart += 1;
    while (lineStart < capture.size()) {
        std::size_t lineEnd = capture.find('\n', lineStart);
        std::size_t next = lineEnd == std::string_view::npos ? capture.size() : lineEnd + 1;
        std::string_view line = capture.substr(lineStart, next - lineStart);
        if (!(line.size() >= 5 && strncasecmp(line.data(), "Host:", 5) == 0)) {
            kept.append(line);
        }
        lineStart = next;
    }
    return kept;
}
