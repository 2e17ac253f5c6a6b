// The socket layer: real failures arrive in the WinSock numbering, the table explains them, and a
// wait on several sockets tells each what it waited for.
#include "net/socket.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <set>
#include <thread>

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
    for (Case c :
         {Case{ECONNREFUSED, 10061}, Case{ETIMEDOUT, 10060}, Case{EACCES, 10013}, Case{EAGAIN, 10035},
          Case{EADDRINUSE, 10048}, Case{ENOBUFS, 10055}, Case{EHOSTUNREACH, 10065}, Case{ECONNRESET, 10054},
          Case{EMFILE, 10024}, Case{EPIPE, 10058}, Case{ENOENT, ENOENT}}) {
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

namespace {

// A wait on several sockets, as the relay waits for its connects, its browser and its proxy at
// once: each item reports only what it waits for.
TEST(SocketWaitTest, ConnectsEndAsWritableAndArrivalsAsReadable) {
    net::Socket listener = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(listener, Loopback("127.0.0.1"), 0) && net::Listen(listener, 4));
    net::Socket refusedPort = net::CreateTcpSocket();  // bound, not listening: connects are refused
    ASSERT_TRUE(net::Bind(refusedPort, Loopback("127.0.0.1"), 0));

    net::Socket connecting = net::CreateTcpSocket();
    net::Socket refused = net::CreateTcpSocket();
    ASSERT_TRUE(net::SetNonBlocking(connecting, true) && net::SetNonBlocking(refused, true));
    net::Connect(connecting, Loopback("127.0.0.1"), net::LocalPort(listener));
    if (!net::Connect(refused, Loopback("127.0.0.1"), net::LocalPort(refusedPort))) {
        ASSERT_TRUE(net::LastSocketError() == net::kWouldBlock ||
                    net::LastSocketError() == net::kConnRefused);
    }
    net::WaitItem items[2] = {{&connecting, false, true}, {&refused, false, true}};
    ASSERT_TRUE(WaitUntil([&] { return net::WaitForEvents(items, 2, 100) == 2; }, std::chrono::seconds(5)));
    EXPECT_TRUE(items[0].writable && items[1].writable);
    EXPECT_FALSE(items[0].readable || items[1].readable) << "not waited for";
    EXPECT_EQ(net::PendingError(connecting), 0);
    EXPECT_EQ(net::PendingError(refused), net::kConnRefused);

    // Bytes: readable, and a peek leaves them for the next receive.
    net::Socket accepted = net::Accept(listener);
    ASSERT_TRUE(SendText(accepted, "reply"));
    net::WaitItem reading[1] = {{&connecting, true, false}};
    EXPECT_EQ(net::WaitForEvents(reading, 1, 5000), 1);
    EXPECT_TRUE(reading[0].readable);
    char bytes[8] = {};
    EXPECT_EQ(net::PeekNow(connecting, bytes, 1), 1);
    EXPECT_EQ(net::ReceiveNow(connecting, bytes, sizeof bytes), 5);
    EXPECT_EQ(std::string(bytes, 5), "reply");
    // Nothing more: the wait runs out; then the peer's end of sending wakes it.
    EXPECT_EQ(net::WaitForEvents(reading, 1, 10), 0);
    net::ShutdownSend(accepted);
    EXPECT_EQ(net::WaitForEvents(reading, 1, 5000), 1);
    EXPECT_EQ(net::PeekNow(connecting, bytes, 1), 0);
    // The other direction still carries bytes after that end.
    ASSERT_TRUE(SendText(connecting, "more"));
    EXPECT_EQ(ReadExactly(accepted, 4, std::chrono::seconds(5)), "more");
}

}  // namespace
