// The timed socket operations against real peers on loopback: each result (bytes, 0, -1), the
// deadline, the quit flag and the connect bound. The results tell what ended a wait (a close
// gives 0, a deadline -1, a refusal and a timeout their errors); durations are only checked
// from below, which a slow machine can only make easier.
#include "checking/timed_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// Stands still until the test moves it.
class SetClockReading : public Clock {
public:
    uint32_t NowMs() override { return reading; }
    uint32_t reading = 0;
};

// True once the kernel has sent the connect request of `socket` again: the first try went
// unanswered, so whoever waits for this connect has been waiting for a while.
bool ConnectRequestRepeated(const net::Socket& socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(socket.fd(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_SYN_SENT && info.tcpi_total_retrans > 0;
}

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
    EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, 30000), 0) << "not -1: the close ended it";
}

TEST_F(TimedSocketTest, SilentPeerRunsOutTheDeadline) {
    Connection c = Connect();
    char buffer[16];
    auto start = Steady::now();
    EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, 200), -1);
    EXPECT_GE(MsSinceStart(start), 200);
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
    EXPECT_TRUE(SendWithDeadline(c.client, "abc", 3, 30000));
    EXPECT_EQ(ReceiveWithDeadline(c.client, buffer, sizeof buffer, 30000), 0) << "not -1: quitting ended it";
    // What is sent after quitting is over must be the first byte the peer gets.
    quitFlag = false;
    EXPECT_TRUE(SendWithDeadline(c.client, "Z", 1, 30000));
    EXPECT_EQ(ReadExactly(c.server, 1, std::chrono::seconds(30)), "Z") << "nothing is sent while quitting";
}

TEST_F(TimedSocketTest, LargeSendGoesOutWhole) {
    Connection c = Connect();
    // More than the socket buffers hold at once: the rest goes out as the peer reads.
    std::string data(8 * 1024 * 1024, 'q');
    std::string received;
    std::thread reader([&] { received = ReadUntilClosed(c.server, std::chrono::seconds(60), data.size()); });
    EXPECT_TRUE(SendWithDeadline(c.client, data.data(), data.size(), 60000));
    reader.join();
    EXPECT_EQ(received.size(), data.size());
}

TEST_F(TimedSocketTest, RefusedConnectFailsAtOnceWithoutAMessage) {
    TimeOut = 5;
    net::Socket socket = OpenTestSocket();
    EXPECT_FALSE(ConnectWithTimeout(socket, Loopback("127.0.0.2"), FreePort("127.0.0.2")));
    EXPECT_EQ(net::LastSocketError(), net::kConnRefused) << "not a timeout: the refusal ended the wait";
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
    EXPECT_EQ(net::LastSocketError(), 10060 /* WSAETIMEDOUT */);
    EXPECT_TRUE(messages.Texts().empty());

    // Quitting ends the wait long before TimeOut: the flag comes once the connect has been
    // waiting (its request went out again), and the wait ends interrupted, not timed out.
    TimeOut = 20;
    net::Socket another = OpenTestSocket();
    std::thread quitter([&] {
        EXPECT_TRUE(WaitUntil([&] { return ConnectRequestRepeated(another); }, std::chrono::seconds(15)));
        quitFlag = true;
    });
    EXPECT_FALSE(ConnectWithTimeout(another, Loopback("127.0.0.2"), port));
    EXPECT_EQ(net::LastSocketError(), 10004 /* WSAEINTR */);
    quitter.join();
}

TEST_F(TimedSocketTest, ExchangeDeadlineCountsFromTheStartAcrossTheWrap) {
    SetClockReading clock;
    SetClock(&clock);
    TimeOut = 2;
    const uint32_t start = 0xFFFFFF9Cu;  // 100 ms before the wrap
    for (auto [elapsed, left] : {std::pair{0u, 2000}, {1500u, 500}, {2000u, 0}, {2500u, -500}}) {
        clock.reading = start + elapsed;
        EXPECT_EQ(ExchangeDeadline(start), left) << elapsed;
    }
}

}  // namespace
