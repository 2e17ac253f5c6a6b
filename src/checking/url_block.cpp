// The URL-block test.
#include "checking/url_block.h"

#include <algorithm>

#include "checking/proxy_tester.h"
#include "checking/timed_socket.h"
#include "net/socket.h"
#include "state/clock.h"

namespace {

// One exchange: connect, send `request`, keep what arrives until `max` bytes, the close or the
// deadline, whichever comes first.
std::string Fetch(uint32_t address, int port, const std::string& request, int max) {
    // A zero or negative max still keeps one byte, and no fetch keeps more than kFetchMaxBytes.
    max = std::clamp(max, 1, kFetchMaxBytes);
    std::string held;
    net::Socket socket = OpenTestSocket();
    if (!socket) {
        return held;
    }
    // Send and receive share one TimeOut budget counted from here, so the time the connect took is
    // taken out of it.
    const uint32_t start = NowMs();
    if (ConnectWithTimeout(socket, address, port) &&
        SendWithDeadline(socket, request.data(), request.size(), ExchangeDeadline(start))) {
        // The buffer is sized to max up front, each receive writes after the bytes already held,
        // and it is cut to the count at the end.
        held.resize(static_cast<std::size_t>(max));
        int count = 0;
        while (count < max) {
            int got = ReceiveWithDeadline(socket, held.data() + count, max - count, ExchangeDeadline(start));
            // 0 (closed, error, quit) and -1 (deadline passed) both end the fetch with what has
            // arrived so far.
            if (got <= 0) {
                break;
            }
            count += got;
        }
        held.resize(static_cast<std::size_t>(count));
    }
    socket.ShutdownAndClose();
    return held;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the scheme and its "://" at the start of `url` (a letter, then letters, digits,
// '+', '-' or '.'), or 0 when the URL does not start with one: a "://" further on, in a query
// that names another URL for instance, is part of the path.
std::size_t SchemeLength(const std::string& url) {
    // A URL that starts with a digit or '/' has no scheme, so its host is read from the first
    // character.
    if (url.empty() || !IsAsciiLetter(url[0])) {
        return 0;
    }
    std::size_t i = 1;
    while (i < url.size() && (IsAsciiLetter(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.')) {
        ++i;
    }
    // "http:x" without the two slashes gives 0, and the whole text is then read from its start.
    return url.compare(i, 3, "://") == 0 ? i + 3 : 0;
}

}  // namespace

HttpUrl ParseHttpUrl(const std::string& url) {
    HttpUrl parsed;
    const std::size_t start = SchemeLength(url);
    // Without ':' or '/' after the host, as in "a.b", the host is the rest of the URL and the path
    // stays "/".
    std::size_t hostEnd = url.find_first_of(":/", start);
    parsed.host = url.substr(start, hostEnd == std::string::npos ? std::string::npos : hostEnd - start);
    if (parsed.host.size() > kUrlHostMax) {
        parsed.host.resize(kUrlHostMax);
    }
    if (hostEnd != std::string::npos && url[hostEnd] == ':') {
        int64_t port = 0;
        // Only the leading digits count: "h:8x/" gives port 8, and "h:/" gives 0, which makes the
        // URL invalid.
        for (std::size_t i = hostEnd + 1; i < url.size() && url[i] >= '0' && url[i] <= '9'; ++i) {
            port =
                std::min<int64_t>(port * 10 + (url[i] - '0'), INT32_MAX);  // no overflow on long digit runs
        }
        parsed.port = static_cast<int>(port);
        // A port above 65535 would be cut to 16 bits for the direct fetch while the proxy is
        // asked for it whole; port 0 reaches no server at all.
        parsed.valid = port >= 1 && port <= 65535;
    }
    std::size_t slash = url.find('/', start);
    if (slash != std::string::npos) {
        parsed.path = url.substr(slash, kUrlPathMax);
    }
    return parsed;
}

std::string BuildDirectRequest(const HttpUrl& url) {
    return "GET " + url.path + " HTTP/1.0\r\nAccept: */*\r\nRange: bytes=0-\r\nHost: " + url.host +
           "\r\n\r\n";
}

std::string BuildProxyRequest(const HttpUrl& url) {
    std::string target = "http://" + url.host;
    // In both requests the Host field carries the bare host, never the port.
    if (url.port != 80) {
        target += ":" + std::to_string(url.port);
    }
    target += url.path;
    return "GET " + target + " HTTP/1.0\r\nAccept: */*\r\nRange: bytes=0-\r\nHost: " + url.host + "\r\n\r\n";
}

std::string_view StripHttpHeader(std::string_view response) {
    // Only the text before the first zero byte is searched for the blank line, but the body is cut
    // from the whole response.
    std::string_view searched = response.substr(0, std::min(response.size(), response.find('\0')));
    std::size_t blank = searched.find("\r\n\r\n");
    if (blank == std::string_view::npos) {
        return response;
    }
    return response.substr(blank + 4);
}

std::string FetchDirect(const std::string& url, int max) {
    HttpUrl parsed = ParseHttpUrl(url);
    uint32_t address = 0;
    // An invalid URL or a host that does not resolve gives empty text, which TestUrlBlocked takes
    // as "no test could be made".
    if (!parsed.valid || !net::ResolveHost(parsed.host, &address)) {
        return {};
    }
    return Fetch(address, parsed.port, BuildDirectRequest(parsed), max);
}

std::string FetchViaProxy(const ProxyRecord& record, const std::string& url, int max) {
    HttpUrl parsed = ParseHttpUrl(url);
    // The URL's host is not resolved here: the proxy is left to look it up.
    if (!parsed.valid) {
        return {};
    }
    return Fetch(record.address, record.port, BuildProxyRequest(parsed), max);
}

std::string_view ComparedPart(std::string_view body, int n) {
    return body.substr(0, static_cast<std::size_t>(std::max(n, 0)));
}

UrlBlockOutcome JudgeUrlBlock(std::string_view reference, std::string_view viaProxy,
                              std::optional<std::string_view> again) {
    // Equal parts count as delivered even when both bodies are empty.
    if (viaProxy == reference) {
        return UrlBlockOutcome::Delivered;
    }
    // A second direct fetch that matches the first shows that the page is stable, so the
    // difference came from the proxy.
    if (again && *again == reference) {
        return UrlBlockOutcome::Blocked;
    }
    return UrlBlockOutcome::ContentChanges;
}

bool TestUrlBlocked(ProxyRecord& record, const std::string& url, int n, bool& contentChanges) {
    contentChanges = false;
    // An n below 1 returns before responding is touched, so the record is left exactly as it was.
    if (n < 1) {
        return false;
    }
    const uint8_t wasResponding = record.responding;
    // Cleared first so that each early return with a made test leaves a failing verdict; the
    // returns that make no test restore the old value.
    record.responding = 0;
    RefreshAddress(record);
    // When TestableEndpoint rejects the record, the test counts as made and responding stays 0.
    if (!TestableEndpoint(record)) {
        return true;
    }
    n = std::min(n, kFetchMaxBytes);
    const std::string first = FetchDirect(url, kFetchMaxBytes);
    // Nothing came from the server itself, so there is no reference to compare with: the old
    // verdict is restored and no test counts as made.
    if (first.empty()) {
        record.responding = wasResponding;
        return false;
    }
    const std::string_view reference = ComparedPart(StripHttpHeader(first), n);
    const std::string proxied = FetchViaProxy(record, url, kFetchMaxBytes);
    if (proxied.empty()) {
        // The proxy delivered nothing, so responding stays 0.
        return true;
    }
    const std::string_view viaProxy = ComparedPart(StripHttpHeader(proxied), n);
    // again owns the bytes of the second fetch so that the view in againPart stays valid through
    // the judgement.
    std::optional<std::string> again;
    std::optional<std::string_view> againPart;
    if (viaProxy != reference) {
        again = FetchDirect(url, kFetchMaxBytes);
        // An empty second fetch leaves againPart as nullopt, which JudgeUrlBlock takes as
        // ContentChanges.
        if (!again->empty()) {
            againPart = ComparedPart(StripHttpHeader(*again), n);
        }
    }
    switch (JudgeUrlBlock(reference, viaProxy, againPart)) {
        case UrlBlockOutcome::Delivered:
            record.responding = 1;
            break;
        case UrlBlockOutcome::Blocked:
            // Blocked keeps the 0 that was set before the fetches.
            break;
        case UrlBlockOutcome::ContentChanges:
            // The page changed between fetches, so no verdict is possible and the old value comes
            // back.
            record.responding = wasResponding;
            contentChanges = true;
            break;
    }
    return true;
}
