// The requests a test sends through a SOCKS tunnel and to a proxy with credentials.
#include "checking/tunnel_request.h"

#include <gtest/gtest.h>

#include <string>

#include "checking/test_requests.h"

namespace {

TEST(TunnelRequestTest, AbsoluteTargetsBecomeHostPortAndOriginForm) {
    struct Case {
        std::string request;
        bool ok;
        std::string host;
        uint16_t port;
        std::string origin;
    };
    for (const Case& c : {
             Case{"GET http://127.0.0.5:8081/anon HTTP/1.0\r\nHost: 127.0.0.5:8081\r\n\r\n", true,
                  "127.0.0.5", 8081, "GET /anon HTTP/1.0\r\nHost: 127.0.0.5:8081\r\n\r\n"},
             Case{"GET http://www.example.com HTTP/1.0\r\n\r\n", true, "www.example.com", 80,
                  "GET / HTTP/1.0\r\n\r\n"},
             Case{"GET http://[::1]:81/a/b?c=d HTTP/1.0\r\n\r\n", true, "::1", 81,
                  "GET /a/b?c=d HTTP/1.0\r\n\r\n"},
             Case{"GET http://host:0/ HTTP/1.0\r\n\r\n", false, "", 0, ""},
             Case{"GET http://host:65536/ HTTP/1.0\r\n\r\n", false, "", 0, ""},
             Case{"GET http://host:8x/ HTTP/1.0\r\n\r\n", false, "", 0, ""},
             Case{"GET http:///path HTTP/1.0\r\n\r\n", false, "", 0, ""},
             Case{"GET https://host/ HTTP/1.0\r\n\r\n", false, "", 0, ""},
             Case{"GET /path HTTP/1.0\r\n\r\n", false, "", 0, ""},
             Case{"GET http://host/path", false, "", 0, ""},
         }) {
        SCOPED_TRACE(c.request);
        TunnelTarget target;
        ASSERT_EQ(TunnelTargetOf(c.request, target), c.ok);
        if (c.ok) {
            EXPECT_EQ(target.host, c.host);
            EXPECT_EQ(target.port, c.port);
            EXPECT_EQ(target.request, c.origin);
        }
    }
    // Every test request the checker makes can be tunnelled.
    TunnelTarget target;
    EXPECT_TRUE(TunnelTargetOf(BuildConnectBackRequest("127.0.0.1", 8088, 0x0100007f), target));
    EXPECT_EQ(target.request.rfind("GET /100007f HTTP/1.0\r\n", 0), 0u) << target.request;
    EXPECT_TRUE(TunnelTargetOf(BuildPortalRequest(), target));
}

TEST(TunnelRequestTest, CredentialsGoFirstAmongTheFields) {
    EXPECT_EQ(WithProxyAuthorization("GET http://h/ HTTP/1.0\r\nHost: h\r\n\r\n",
                                     ProxyAccess{ProxyKind::Http, "Aladdin", "open sesame"}),
              "GET http://h/ HTTP/1.0\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nHost: "
              "h\r\n\r\n");
    EXPECT_EQ(BasicAuthorization("a", ""), "Basic YTo=");
    EXPECT_EQ(BasicAuthorization("ab", "c"), "Basic YWI6Yw==");
}

}  // namespace
