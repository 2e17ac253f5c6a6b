// The socket layer's error side: real failures arrive in the WinSock numbering, and the table
// explains them.
#include "net/socket.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <set>

#include "support/net_helpers.h"

namespace {

TEST(SocketErrorTest, RealFailuresAreNumberedAsWinSock) {
    // Refused: nothing listens on a fresh port.
    net::Socket client = net::CreateTcpSocket();
    ASSERT_TRUE(client);
    EXPECT_FALSE(net::Connect(client, Loopback("127.0.0.1"), FreePort()));
    EXPECT_EQ(net::LastSocketError(), 10061);

    // Address in use: a second bind to a listening port.
    net::Socket first = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(first, Loopback("127.0.0.1"), 0));
    ASSERT_TRUE(net::Listen(first, 4));
    net::Socket second = net::CreateTcpSocket();
    EXPECT_FALSE(net::Bind(second, Loopback("127.0.0.1"), net::LocalPort(first)));
    EXPECT_EQ(net::LastSocketError(), 10048);

    // A name that cannot exist (the .invalid domain is reserved and never resolves).
    uint32_t address = 0;
    EXPECT_FALSE(net::ResolveHost("no-such-host.invalid", &address));
    EXPECT_TRUE(net::LastSocketError() == 11001 || net::LastSocketError() == 11002) << net::LastSocketError();

    // The last error belongs to the thread that failed.
    net::SetLastSocketError(10055);
    std::thread other([] { EXPECT_EQ(net::LastSocketError(), 0); });
    other.join();
    EXPECT_EQ(net::LastSocketError(), 10055);
}

TEST(SocketErrorTest, ErrnoAndLookupMapping) {
    struct Case {
        int errnoValue, code;
    };
    for (Case c : {Case{ECONNREFUSED, 10061}, Case{ETIMEDOUT, 10060}, Case{EACCES, 10013}, Case{EAGAIN, 10035},
                   Case{EADDRINUSE, 10048}, Case{ENOBUFS, 10055}, Case{EHOSTUNREACH, 10065},
                   Case{ECONNRESET, 10054}, Case{EMFILE, 10024}, Case{EPIPE, 10058}, Case{ENOENT, ENOENT}}) {
        EXPECT_EQ(net::ErrorFromErrno(c.errnoValue), c.code) << c.errnoValue;
    }
    EXPECT_EQ(net::ErrorFromLookup(EAI_NONAME, 0), 11001);
    EXPECT_EQ(net::ErrorFromLookup(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(net::ErrorFromLookup(EAI_FAIL, 0), 11003);
    EXPECT_EQ(net::ErrorFromLookup(EAI_NODATA, 0), 11004);
    EXPECT_EQ(net::ErrorFromLookup(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(SocketErrorTest, TableHoldsFortyTwoRowsWithTheirPunctuation) {
    std::set<int> codes;
    for (int code = 10000; code < 11100; ++code) {
        net::SocketErrorText text = net::DescribeSocketErrorCode(code);
        if (text.shortText == "(#" + std::to_string(code) + ")") {
            EXPECT_EQ(text.longText, "");
            continue;
        }
        codes.insert(code);
        if (code == 10013) {
            EXPECT_EQ(text.shortText, "Permission denied.");
        } else {
            EXPECT_EQ(text.shortText.substr(text.shortText.size() - 2), ". ") << code;
        }
        EXPECT_FALSE(text.longText.empty()) << code;
        EXPECT_EQ(text.longText.back(), ' ') << code;
    }
    EXPECT_EQ(codes.size(), 42u);
    EXPECT_EQ(net::DescribeSocketErrorCode(0).shortText, "(#0)");
    EXPECT_EQ(net::DescribeSocketErrorCode(10065).longText,
              "A socket operation was attempted to an unreachable host. See WSAENETUNREACH ");
}

}  // namespace
