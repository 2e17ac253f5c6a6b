// Test requests for SOCKS proxies and proxies with credentials.
#include "checking/tunnel_request.h"

#include <charconv>
#include <string_view>

bool TunnelTargetOf(const std::string& request, TunnelTarget& target) {
    // The target starts after the first space, the one after the method; any other form there,
    // https or origin form, is refused.
    const std::size_t space = request.find(' ');
    constexpr std::string_view kScheme = "http://";
    if (space == std::string::npos || request.compare(space + 1, kScheme.size(), kScheme) != 0) {
        return false;
    }
    const std::size_t hostStart = space + 1 + kScheme.size();
    // The target ends at the next space or line break; a request with neither after the host is
    // refused.
    const std::size_t targetEnd = request.find_first_of(" \r\n", hostStart);
    if (targetEnd == std::string::npos) {
        return false;
    }
    std::size_t pathStart = request.find('/', hostStart);
    // A '/' past the target's end belongs to the version or the fields, so the target has no path
    // of its own.
    if (pathStart == std::string::npos || pathStart > targetEnd) {
        pathStart = targetEnd;
    }
    std::string_view authority(request.data() + hostStart, pathStart - hostStart);
    std::string_view portText;
    // A bracketed IPv6 literal: "[::1]:8080" gives host "::1" and port 8080; anything but ':'
    // right after the ']' is refused.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return false;
        }
        portText = rest.empty() ? std::string_view{} : rest.substr(1);
        authority = authority.substr(1, close - 1);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        portText = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) {
        return false;
    }
    target.port = 80;
    if (!portText.empty()) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The whole port text must be digits within range: "81x", "0" and "70000" each refuse the
        // request.
        if (error != std::errc{} || end != portText.data() + portText.size() || port == 0 || port > 65535) {
            return false;
        }
        target.port = static_cast<uint16_t>(port);
    }
    target.host = std::string(authority);
    const std::string path = pathStart < targetEnd ? request.substr(pathStart, targetEnd - pathStart) : "/";
    // Everything from the target's end on, the version and every field with Host among them, is
    // kept as it was.
    target.request = request.substr(0, space + 1) + path + request.substr(targetEnd);
    return true;
}

std::string WithProxyAuthorization(const std::string& request, const ProxyAccess& access) {
    const std::size_t lineEnd = request.find("\r\n");
    if (lineEnd == std::string::npos) {
        // Without a line end there is no request line to insert after, so the request is returned
        // with no credentials.
        return request;
    }
    return request.substr(0, lineEnd + 2) +
           "Proxy-Authorization: " + BasicAuthorization(access.user, access.password) + "\r\n" +
           request.substr(lineEnd + 2);
}
