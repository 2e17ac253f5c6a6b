// The timed socket operations against real peers on loopback: each result (bytes, 0, -1), the
// deadline, the quit flag and the connect bound.
#include "checking/timed_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <chrono>
#include <thread>

#include "state/clock.h"
#include "state/flags.h"
#include "state/settings.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/recorded_messages.h"

namespace {

using Steady = std::chrono::steady_clock;

int64_t MsSinceStart(Steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

// A connected pair: `client` is a test socket (non-blocking, hard close), `server` the accepted end.
struct Connection {
    net::Socket listener;
    net::Socket client;
    net::Socket server;
};

Connection Connect() {
    Connection c;
    c.listener = net::CreateTcpSocket();
    EXPECT_TRUE(net::Bind(c.listener, Loopback("127.0.0.2"), 0));
    EXPECT_TRUE(net::Listen(c.listener, 4));
    c.client = OpenTestSocket();
    EXPECT_TRUE(ConnectWithTimeout(c.client, Loopback("127.0.0.2"), net::LocalPort(c.listener)));
    c.server = net::Accept(c.listener);
    return c;
}

// Starts 2^32 - 100 ms before the wrap and runs with real time.
class WrappingClock : public Clock {
public:
    uint32_t NowMs() override { return 0xFFFFFF9Cu + static_cast<uint32_t>(MsSinceStart(start_)); }

private:
    Steady::time_point start_ = Steady::now();
};

class TimedSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        TimeOut = 1;
        quitFlag = false;
    }
    void TearDown() override {
        quitFlag = false;
        SetClock(nullptr);
    }
    RecordedMessages messages;
};

TEST_F(TimedSocketTest, TestSocketIsNonBlockingWithHardClose) {
    net::Socket socket = OpenTestSocket();
    ASSERT_TRUE(socket);
    EXPECT_TRUE(fcntl(socket.fd(), F_GETFL) & O_NONBLOCK);
    linger option{};
    socklen_t length = sizeof option;
    ASSERT_EQ(getsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &option, &length), 0);
    EXPECT_EQ(option.l_onoff, 1);
    EXPECT_EQ(option.l_linger, 0);
}

TEST_F(TimedSocketTest, ReceiveGivesBytesThenZeroWhenThePeerCloses) {
    Connection c = Connect();
    ASSERT_TRUE(net::SendAll(c.server, "hello", 5));
    char buffer[16];
    EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, 1000), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    c.server.Close();
    auto start = Steady::now();
    EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, 1000), 0);
    EXPECT_LT(MsSinceStart(start), 500);
}

TEST_F(TimedSocketTest, SilentPeerRunsOutTheDeadline) {
    Connection c = Connect();
    char buffer[16];
    auto start = Steady::now();
    EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, 200), -1);
    EXPECT_GE(MsSinceStart(start), 200);
    EXPECT_LT(MsSinceStart(start), 1000);
}

TEST_F(TimedSocketTest, ClockWrapDoesNotEndTheWaitEarly) {
    Connection c = Connect();
    WrappingClock clock;
    SetClock(&clock);
    char buffer[16];
    auto start = Steady::now();
    EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, 300), -1);
    EXPECT_GE(MsSinceStart(start), 300);
    EXPECT_GT(::NowMs(), 100u) << "the clock should have wrapped during the wait";
}

TEST_F(TimedSocketTest, NoDeadlineLeftTouchesNothing) {
    Connection c = Connect();
    ASSERT_TRUE(net::SendAll(c.server, "x", 1));
    char buffer[16];
    for (int32_t deadline : {0, -5}) {
        networkActivity = false;
        EXPECT_FALSE(SendWithDeadline(c.client, "abc", 3, deadline));
        EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, deadline), 0);
        EXPECT_FALSE(networkActivity);
    }
    // The byte is still there: nothing was read.
    EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, 1000), 1);
    EXPECT_TRUE(networkActivity);
}

TEST_F(TimedSocketTest, QuittingEndsSendAndReceiveAtOnce) {
    Connection c = Connect();
    quitFlag = true;
    char buffer[16];
    auto start = Steady::now();
    EXPECT_TRUE(SendWithDeadline(c.client, "abc", 3, 1000));
    EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, 1000), 0);
    EXPECT_LT(MsSinceStart(start), 500);
    EXPECT_EQ(ReadUntilClosed(c.server, std::chrono::milliseconds(50)), "")
        << "nothing is sent while quitting";
}

TEST_F(TimedSocketTest, LargeSendGoesOutWhole) {
    Connection c = Connect();
    // More than the socket buffers hold at once: the rest goes out as the peer reads.
    std::string data(8 * 1024 * 1024, 'q');
    std::string received;
    std::thread reader([&] { received = ReadUntilClosed(c.server, std::chrono::seconds(10), data.size()); });
    EXPECT_TRUE(SendWithDeadline(c.client, data.data(), data.size(), 5000));
    reader.join();
    EXPECT_EQ(received.size(), data.size());
}

TEST_F(TimedSocketTest, RefusedConnectFailsAtOnceWithoutAMessage) {
    TimeOut = 5;
    net::Socket socket = OpenTestSocket();
    auto start = Steady::now();
    EXPECT_FALSE(ConnectWithTimeout(socket, Loopback("127.0.0.2"), FreePort("127.0.0.2")));
    EXPECT_LT(MsSinceStart(start), 1000);
    EXPECT_EQ(net::LastSocketError(), net::kConnRefused);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(TimedSocketTest, UnansweredConnectEndsAfterTimeOut) {
    // A listener with a full backlog drops further connection requests unanswered.
    net::Socket listener = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(listener, Loopback("127.0.0.2"), 0));
    ASSERT_TRUE(net::Listen(listener, 0));
    const int port = net::LocalPort(listener);
    net::Socket filler = OpenTestSocket();
    ASSERT_TRUE(ConnectWithTimeout(filler, Loopback("127.0.0.2"), port));

    net::Socket socket = OpenTestSocket();
    auto start = Steady::now();
    EXPECT_FALSE(ConnectWithTimeout(socket, Loopback("127.0.0.2"), port));
    EXPECT_GE(MsSinceStart(start), 950);
    EXPECT_LT(MsSinceStart(start), 3000);
    EXPECT_TRUE(messages.Texts().empty());

    // Quitting ends the wait long before TimeOut.
    TimeOut = 20;
    net::Socket another = OpenTestSocket();
    std::thread quitter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        quitFlag = true;
    });
    start = Steady::now();
    EXPECT_FALSE(ConnectWithTimeout(another, Loopback("127.0.0.2"), port));
    EXPECT_LT(MsSinceStart(start), 2000);
    quitter.join();
}

TEST_F(TimedSocketTest, ExchangeDeadlineCountsFromTheStart) {
    WrappingClock clock;
    SetClock(&clock);
    TimeOut = 2;
    const uint32_t start = ::NowMs();
    int32_t left = ExchangeDeadline(start);
    EXPECT_LE(left, 2000);
    EXPECT_GT(left, 1900);
    EXPECT_LE(ExchangeDeadline(start - 2500), -400);
}

}  // namespace
