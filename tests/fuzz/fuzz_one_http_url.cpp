// A URL as the user types it (the URL-block test's, or the anonymity page's): its parts are the
// text's own pieces, cut to their limits, and they survive being put back together, both as a
// plain URL and as the absolute target of the request that asks a proxy for the page, so that the
// proxy is asked for exactly what is fetched directly.
#include <string>
#include <string_view>

#include "checking/test_requests.h"
#include "checking/url_block.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"

namespace {

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where the host starts: after a leading scheme and its "://", else at the start.
std::size_t HostStart(const std::string& url) {
    std::size_t i = 0;
    if (url.empty() || !IsLetter(url[0])) {
        return 0;
    }
    while (i < url.size() && (IsLetter(url[i]) || (url[i] >= '0' && url[i] <= '9') ||
                              std::string_view("+-.").find(url[i]) != std::string_view::npos)) {
        ++i;
    }
    return url.compare(i, 3, "://") == 0 ? i + 3 : 0;
}

bool SameParts(const HttpUrl& a, const HttpUrl& b) {
    return a.host == b.host && a.port == b.port && a.path == b.path && a.valid == b.valid;
}

}  // namespace

void FuzzOneHttpUrl(const uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const HttpUrl parsed = ParseHttpUrl(url);

    const std::size_t start = HostStart(url);
    const std::size_t hostEnd = url.find_first_of(":/", start);
    FUZZ_CHECK(parsed.host ==
               url.substr(start, hostEnd == std::string::npos ? std::string::npos : hostEnd - start)
                   .substr(0, kUrlHostMax));
    const bool explicitPort = hostEnd != std::string::npos && url[hostEnd] == ':';
    if (explicitPort) {
        FUZZ_CHECK(parsed.valid == (parsed.port >= 1 && parsed.port <= 65535));
        FUZZ_CHECK(parsed.port >= 0);
    } else {
        FUZZ_CHECK(parsed.port == 80 && parsed.valid);
    }
    const std::size_t slash = url.find('/', start);
    FUZZ_CHECK(parsed.path == (slash == std::string::npos ? "/" : url.substr(slash, kUrlPathMax)));

    // Put back together, the parts read the same.
    std::string rebuilt = "http://" + parsed.host;
    if (explicitPort) {
        rebuilt += ":" + std::to_string(parsed.port);
    }
    rebuilt += parsed.path;
    FUZZ_CHECK(SameParts(ParseHttpUrl(rebuilt), parsed));

    // The proxy is asked for the same page: its request target reads as the same parts, and the
    // Host header carries the host alone.
    const std::string request = BuildProxyRequest(parsed);
    const std::string tail =
        " HTTP/1.0\r\nAccept: */*\r\nRange: bytes=0-\r\nHost: " + parsed.host + "\r\n\r\n";
    FUZZ_CHECK(request.starts_with("GET ") && request.ends_with(tail));
    const std::string target = request.substr(4, request.size() - 4 - tail.size());
    FUZZ_CHECK(SameParts(ParseHttpUrl(target), parsed));
    const std::string direct = BuildDirectRequest(parsed);
    FUZZ_CHECK(direct == "GET " + parsed.path + tail);

    // The anonymity page's Host header: a piece of the URL, with no '/' once a "//" is there.
    const std::string hostPart = AnonUrlHostPart(url);
    FUZZ_CHECK(url.find(hostPart) != std::string::npos);
    if (url.find("//") != std::string::npos) {
        FUZZ_CHECK(hostPart.find('/') == std::string::npos);
    }
    FUZZ_CHECK(BuildAnonTestRequest(url).starts_with("GET " + url + " HTTP/1.0\r\n"));
}
