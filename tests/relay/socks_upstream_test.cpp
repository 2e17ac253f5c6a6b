// The browser's first head read for a SOCKS proxy: the target, and the head in origin form.
#include "relay/socks_upstream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row feeds the bytes to ReadSocksTarget and checks the outcome; Ready rows must also match
// host, port, tunnel flag, the rewritten head and where the head ends.
TEST(SocksUpstreamTest, TargetsAndOriginFormHeads) {
    struct Case {
        std::string bytes;
        TargetRead read;
        std::string host;
        uint16_t port;
        bool tunnel;
        std::string head;  // origin form; for Unusable, a piece of the problem
    };
    // The body follows the POST head's blank line, so the three bytes "a=1" must fall outside
    // headBytes, as must the two TLS bytes after the first CONNECT.
    const std::string body = "a=1";
    // A head still lacking its blank line is Incomplete, but the 70000-byte run without one is
    // Unusable, so a length limit applies before the head is complete.
    const Case cases[] = {
        {"CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n\x16\x03", TargetRead::Ready,
         "example.test", 443, true, ""},
        {"CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", TargetRead::Ready, "::1", 8443, true, ""},
        {"CONNECT 127.0.0.5:22 HTTP/1.1\r\n\r\n", TargetRead::Ready, "127.0.0.5", 22, true, ""},
        {"GET http://example.test/a/b?c=d#frag HTTP/1.1\r\nHost: example.test\r\nProxy-Connection: "
         "keep-alive\r\nAccept: */*\r\nProxy-Authorization: Basic eDp5\r\nConnection: keep-alive\r\n\r\n",
         TargetRead::Ready, "example.test", 80, false,
         "GET /a/b?c=d HTTP/1.1\r\nHost: example.test\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"POST HTTP://user@127.0.0.9:8080?q HTTP/1.0\r\nproxy-connection: close\r\n  "
         "folded\r\nContent-Length: "
         "3\r\n\r\n" +
             body,
         TargetRead::Ready, "127.0.0.9", 8080, false,
         "POST /?q HTTP/1.0\r\nContent-Length: 3\r\nHost: 127.0.0.9:8080\r\nConnection: close\r\n\r\n"},
        {"GET http://[::1]:81/ HTTP/1.1\r\nHost: x\r\n\r\n", TargetRead::Ready, "::1", 81, false,
         "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\n", TargetRead::Incomplete, "", 0, false,
         ""},
        {"GET https://example.test/ HTTP/1.1\r\n\r\n", TargetRead::Unusable, "", 0, false, "https://"},
        {"GET /index.html HTTP/1.1\r\nHost: example.test\r\n\r\n", TargetRead::Unusable, "", 0, false,
         "absolute http://"},
        {"CONNECT example.test HTTP/1.1\r\n\r\n", TargetRead::Unusable, "", 0, false, "host:port"},
        {"CONNECT example.test:70000 HTTP/1.1\r\n\r\n", TargetRead::Unusable, "", 0, false, "host:port"},
        {"CONNECT ::1:443 HTTP/1.1\r\n\r\n", TargetRead::Unusable, "", 0, false, "host:port"},
        {"GET http://:80/ HTTP/1.1\r\n\r\n", TargetRead::Unusable, "", 0, false, "no usable host"},
        {"garbage\r\n\r\n", TargetRead::Unusable, "", 0, false, "METHOD address HTTP/version"},
        {std::string(70000, 'x'), TargetRead::Unusable, "", 0, false, "longer than"},
    };
    for (const Case& c : cases) {
        // Only the first 60 bytes go into the trace, which keeps the 70000-byte row readable in a
        // failure message.
        SCOPED_TRACE(c.bytes.substr(0, 60));
        SocksTarget target;
        std::string problem;
        ASSERT_EQ(ReadSocksTarget(c.bytes, target, problem), c.read) << problem;
        if (c.read == TargetRead::Unusable) {
            // For Unusable rows the head column holds a fragment of the problem text, matched
            // anywhere in it rather than as the whole message.
            EXPECT_NE(problem.find(c.head), std::string::npos) << problem;
            continue;
        }
        // Incomplete rows stop here: the target's fields are not checked for them.
        if (c.read != TargetRead::Ready) {
            continue;
        }
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.tunnel, c.tunnel);
        EXPECT_EQ(target.head, c.head);
        // Everything after the head (a body, a TLS hello) is the browser's to send on.
        const std::size_t end = c.bytes.find("\r\n\r\n") + 4;
        EXPECT_EQ(target.headBytes, end);
    }
}

// Literal IPv4 and IPv6 addresses come back unchanged, while a name is looked up and localhost
// yields 127.0.0.1.
TEST(SocksUpstreamTest, LookupsForSocks4AndSocks5) {
    // One problem string serves all three calls and is printed only if the localhost lookup fails.
    std::string problem;
    EXPECT_EQ(ResolveForSocks("127.0.0.7", false, 2000, problem), "127.0.0.7");
    EXPECT_EQ(ResolveForSocks("::1", true, 2000, problem), "::1");
    // From the hosts file: a test asks no name server.
    EXPECT_EQ(ResolveForSocks("localhost", false, 5000, problem), "127.0.0.1") << problem;
}

}  // namespace
