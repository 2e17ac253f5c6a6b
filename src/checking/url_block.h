// The URL-block test: does a proxy deliver a URL's content unchanged? The URL is fetched straight
// from its server and through the proxy, and the first N bytes of the two bodies are compared;
// when they differ, a second direct fetch tells a page that changes by itself from a proxy that
// blocks or alters it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/proxy_record.h"

// A fetch keeps at most this many bytes, response head included (one more byte is the terminating
// zero of the original buffer); N is capped to it too.
inline constexpr int kFetchMaxBytes = 16383;
inline constexpr int kUrlHostMax = 255;
inline constexpr int kUrlPathMax = 1023;

inline constexpr const char* kUrlNotValidText = "URL doesn't appear to be valid or server is not responding!";
inline constexpr const char* kContentChangesText =
    "Can not determine if URL is blocked -- it appears to have dynamically changing contents\n"
    "Decreasing checked byte range might help";

struct HttpUrl {
    std::string host;
    int port = 80;
    std::string path = "/";
    bool valid = true;  // false when the port is 0 or above 65535: nothing can be fetched
};

// Splits a URL: a scheme at its start (a letter, then letters, digits, '+', '-' or '.', then
// "://") is skipped, whatever it names; the host runs to the first ':' or '/'; a ':' brings a
// decimal port (its leading digits, 0 without any), and a port outside 1 to 65535 makes the URL
// invalid; the path runs from the first '/' after the host's start to the end, query included.
// Host and path are cut to 255 and 1023 characters.
HttpUrl ParseHttpUrl(const std::string& url);

// The request that fetches `url` straight from its server, and the one that asks a proxy for it
// (the absolute URL as the target, with the port only when it is not 80).
std::string BuildDirectRequest(const HttpUrl& url);
std::string BuildProxyRequest(const HttpUrl& url);

// The body of a response: what follows the first blank line (searched up to the first zero byte),
// or the whole response when there is none.
std::string_view StripHttpHeader(std::string_view response);

// Fetches the URL from its own server, keeping at most `max` bytes (clamped to 1 ... 16383) of
// whatever arrives within TimeOut seconds. Empty, without any connection, when the URL is invalid
// or its host does not resolve; empty too when the connection or the request fails.
std::string FetchDirect(const std::string& url, int max);

// The same through the record's proxy (its `address` and `port`); the URL's host is not looked up.
std::string FetchViaProxy(const ProxyRecord& record, const std::string& url, int max);

// The compared part of a body: its first `n` bytes (all of it when shorter).
std::string_view ComparedPart(std::string_view body, int n);

enum class UrlBlockOutcome {
    Delivered,       // the proxy's bytes equal the page's
    Blocked,         // they differ and the page itself is stable
    ContentChanges,  // they differ, and so does the page between two direct fetches (or it is gone)
};

// The verdict from the compared parts: the first direct fetch, the proxy's, and the second direct
// fetch, which is made only when the first two differ (nullopt when it is not made or got nothing).
UrlBlockOutcome JudgeUrlBlock(std::string_view reference, std::string_view viaProxy,
                              std::optional<std::string_view> again);

// The test. False when no test could be made (n below 1, or the direct fetch got nothing, as it
// does for an invalid URL); then `responding` is as it was. True otherwise, with the verdict in
// `responding`, or, when the page changes between fetches, `responding` as it was and
// `contentChanges` set. The caller holds the list lock and shows the messages afterwards.
bool TestUrlBlocked(ProxyRecord& record, const std::string& url, int n, bool& contentChanges);
