// The texts a proxy test sends, and the portal that the test without an anonymity check fetches.
// Pure functions: the same inputs always give the same bytes.
#pragma once

#include <cstdint>
#include <string>

// The User-Agent of every test request: a browser of the time, so that proxies that turn away
// unknown clients still answer.
inline constexpr const char* kTestUserAgent = "Mozilla/4.72 [en] (Win98; U)";

// The portal fetched when anonymity is not checked: the IANA's example site, kept up for exactly
// this kind of use and still served over plain HTTP (the big portals answer plain HTTP with a
// redirect, whose Location header names the host and would match any error page that repeats the
// URL). The marker is its page title, which no proxy's error page carries.
inline constexpr const char* kPortalHost = "www.example.com";
inline constexpr const char* kPortalMarker = "Example Domain";

// The Host header value of the anonymity page's URL: the text after the first "//" up to the next
// "/" (a port stays in it), or the whole URL when it holds no "//".
std::string AnonUrlHostPart(const std::string& url);

// The mode-0 request: GET of the whole URL as an absolute request target.
std::string BuildAnonTestRequest(const std::string& url);

// The mode-2 request for the portal's home page.
std::string BuildPortalRequest();

// The path that names a proxy in the connect-back request: the address's four bytes in memory
// order read as a little-endian number, in lower-case hexadecimal (10.1.2.3 gives "302010a").
std::string ConnectBackPath(uint32_t address);

// The mode-1 request, asking the proxy to fetch http://<localIp>:<port>/<path of the proxy>.
std::string BuildConnectBackRequest(const std::string& localIp, int32_t port, uint32_t proxyAddress);
