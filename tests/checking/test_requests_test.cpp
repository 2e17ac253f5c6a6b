// The request texts of the proxy tests, byte for byte.
#include "checking/test_requests.h"

#include <gtest/gtest.h>

#include "net/socket.h"

namespace {

TEST(TestRequestsTest, AnonUrlHostPart) {
    struct Case {
        const char* url;
        const char* host;
    };
    for (Case c : {Case{"http://echo.example.net/get", "echo.example.net"},
                   Case{"http://echo.example.net:8080/x/y", "echo.example.net:8080"},
                   Case{"http://echo.example.net", "echo.example.net"}, Case{"https://a//b", "a"},
                   Case{"echo.example.net/get", "echo.example.net/get"},  // no "//": the whole URL
                   Case{"", ""}}) {
        EXPECT_EQ(AnonUrlHostPart(c.url), c.host) << c.url;
    }
}

TEST(TestRequestsTest, AnonTestRequest) {
    EXPECT_EQ(BuildAnonTestRequest("http://echo.example.net:8080/get?a=1"),
              "GET http://echo.example.net:8080/get?a=1 HTTP/1.0\r\n"
              "Accept: */*\r\n"
              "Host: echo.example.net:8080\r\n"
              "Pragma: no-cache\r\n"
              "User-Agent: Mozilla/4.72 [en] (Win98; U)\r\n"
              "\r\n");
    // A URL far longer than the request buffer of old is sent whole, never cut or overrun.
    std::string longUrl = "http://h/" + std::string(3000, 'p');
    EXPECT_NE(BuildAnonTestRequest(longUrl).find(longUrl + " HTTP/1.0\r\n"), std::string::npos);
}

TEST(TestRequestsTest, PortalRequestHasOnlyAcceptAndHost) {
    EXPECT_EQ(BuildPortalRequest(), std::string("GET http://") + kPortalHost +
                                        " HTTP/1.0\r\nAccept: */*\r\nHost: " + kPortalHost + "\r\n\r\n");
}

TEST(TestRequestsTest, ConnectBackPathIsTheAddressReadLittleEndian) {
    struct Case {
        const char* address;
        const char* path;
    };
    for (Case c : {Case{"10.1.2.3", "302010a"}, Case{"127.0.0.2", "200007f"}, Case{"1.0.0.0", "1"},
                   Case{"0.0.0.1", "1000000"}, Case{"192.168.100.200", "c864a8c0"}}) {
        EXPECT_EQ(ConnectBackPath(net::ParseAddress(c.address)), c.path) << c.address;
    }
    EXPECT_EQ(ConnectBackPath(0), "0");
    EXPECT_EQ(ConnectBackPath(0xFFFFFFFFu), "ffffffff");
}

TEST(TestRequestsTest, ConnectBackRequest) {
    EXPECT_EQ(BuildConnectBackRequest("192.168.1.20", 8081, net::ParseAddress("10.1.2.3")),
              "GET http://192.168.1.20:8081/302010a HTTP/1.0\r\n"
              "Host: none\r\n"
              "Pragma: no-cache\r\n"
              "Connection: close\r\n"
              "User-Agent: Mozilla/4.72 [en] (Win98; U)\r\n"
              "\r\n");
}

}  // namespace
