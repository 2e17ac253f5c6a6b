// Request texts of the proxy tests.
#include "checking/test_requests.h"

#include <cstdio>

std::string AnonUrlHostPart(const std::string& url) {
    std::size_t slashes = url.find("//");
    if (slashes == std::string::npos) {
        return url;
    }
    std::size_t start = slashes + 2;
    std::size_t end = url.find('/', start);
    // With no '/' after the host the rest of the URL is taken, since npos as a length means "to
    // the end".
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string BuildAnonTestRequest(const std::string& url) {
    return "GET " + url + " HTTP/1.0\r\nAccept: */*\r\nHost: " + AnonUrlHostPart(url) +
           "\r\nPragma: no-cache\r\nUser-Agent: " + kTestUserAgent + "\r\n\r\n";
}

std::string BuildPortalRequest() {
    return std::string("GET http://") + kPortalHost + " HTTP/1.0\r\nAccept: */*\r\nHost: " + kPortalHost +
           "\r\n\r\n";
}

std::string ConnectBackPath(uint32_t address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                     static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    // Nine characters hold the most a 32-bit value can need: eight hexadecimal digits and the
    // terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string BuildConnectBackRequest(const std::string& localIp, int32_t port, uint32_t proxyAddress) {
    return "GET http://" + localIp + ":" + std::to_string(port) + "/" + ConnectBackPath(proxyAddress) +
           " HTTP/1.0\r\nHost: none\r\nPragma: no-cache\r\nConnection: close\r\nUser-Agent: " +
           kTestUserAgent + "\r\n\r\n";
}
