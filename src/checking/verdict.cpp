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
