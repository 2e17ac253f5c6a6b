// The relay thread: connect, measure, log, copy both ways, close; with real sockets on loopback.
#include "relay/relay_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "relay/ping_update.h"
#include "relay/relay_loop.h"
#include "state/activity_table.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/proxy_health.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/dead_upstreams.h"
#include "support/echo_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

ProxyRecord Proxy(uint32_t address, int32_t port, int32_t inUse, int32_t pingMs) {
    ProxyRecord record;
    record.Clear();
    record.address = address;
    record.port = port;
    record.responding = 1;
    record.enabled = 1;
    record.anonymous = 1;
    record.inUse = inUse;
    record.pingMs = pingMs;
    return record;
}

ProxyRecord RecordAt(int32_t index) {
    ProxyListLock lock;
    return ProxyList::At(index);
}

// The busy lines as they are now: the copy is kept, since CopyTo leaves it alone when nothing
// changed since the last call.
std::vector<std::string> ActivityLines() {
    static std::vector<std::string> lines;
    ActivityTable::CopyTo(lines);
    return lines;
}

// A clock that stands still until the test moves it, and counts how often it is read: the copy
// loop reads it once per pass and a waiting send once per wake-up, so the count shows the test
// that the relay has woken and looked at the time.
class SteppedClock : public Clock {
public:
    uint32_t NowMs() override {
        ++readings_;
        return now_;
    }
    void Advance(uint32_t ms) { now_ += ms; }
    // Waits (bounded) until the clock has been read `count` more times from now on.
    bool ReadAgain(int count) {
        const uint64_t target = readings_ + static_cast<uint64_t>(count);
        return WaitUntil([&] { return readings_ >= target; }, std::chrono::seconds(10 + 2 * count));
    }
    uint64_t Readings() const { return readings_; }

private:
    std::atomic<uint32_t> now_{0x12345678};
    std::atomic<uint64_t> readings_{0};
};

// An upstream that sends for as long as its peer takes bytes, and counts the connections that
// ended because the peer went away.
class FloodingUpstream {
public:
    FloodingUpstream()
        : server_("127.0.0.1", [this](net::Socket& connection, const std::atomic<bool>& stopping) {
              Flood(connection, stopping);
          }) {}
    int port() const { return server_.port(); }
    int Ended() const { return ended_; }

private:
    void Flood(net::Socket& connection, const std::atomic<bool>& stopping) {
        net::SetNonBlocking(connection, true);
        const std::string chunk(65536, 'f');
        while (!stopping) {
            if (net::Send(connection, chunk.data(), chunk.size()) >= 0) {
                continue;
            }
            if (net::LastSocketError() != net::kWouldBlock) {
                ++ended_;
                return;
            }
            net::WaitReady(connection, true, 50);
        }
    }

    std::atomic<int> ended_{0};  // before server_: its connections count here
    ScriptedServer server_;
};

// An upstream that answers at once with `answer` bytes and then keeps the connection open, reading
// whatever comes next, as a proxy does between the requests of a kept-alive connection.
class KeepAliveUpstream {
public:
    explicit KeepAliveUpstream(std::size_t answer)
        : answer_(answer),
          server_("127.0.0.1", [this](net::Socket& connection, const std::atomic<bool>& stopping) {
              Serve(connection, stopping);
          }) {}
    int port() const { return server_.port(); }
    std::string Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Serve(net::Socket& connection, const std::atomic<bool>& stopping) {
        const std::string answer(answer_, 'a');
        if (!net::SendAll(connection, answer.data(), answer.size())) {
            return;
        }
        char buffer[4096];
        while (!stopping) {
            const net::Socket* sockets[1] = {&connection};
            bool ready[1] = {false};
            if (net::WaitReadable(sockets, ready, 1, 50) <= 0) {
                continue;
            }
            ssize_t got = net::Receive(connection, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            std::lock_guard lock(mutex_);
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    const std::size_t answer_;
    mutable std::mutex mutex_;
    std::string received_;
    ScriptedServer server_;  // last: its connection threads use the members above
};

// A relay of a fresh browser connection to `port` on 127.0.0.1, on a thread of its own; returns
// the browser's end.
net::Socket StartRelay(int port) {
    ConnectedPair browser = MakeConnectedPair();
    auto session = std::make_unique<RelaySession>();
    session->browserSocket = std::move(browser.accepted);
    session->proxyAddress = Loopback();
    session->proxyPort = port;
    EXPECT_TRUE(StartRelayThread(std::move(session)));
    return std::move(browser.client);
}

// Whether the browser's end has bytes to read (or has been closed), without waiting.
bool Readable(const net::Socket& socket) {
    pollfd ready{socket.fd(), POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
}

// At most `most` bytes of what the browser's end holds now, waiting at most `waitMs` for the
// first; empty when nothing came or the relay closed the connection.
std::string ReadAvailable(const net::Socket& socket, int waitMs, std::size_t most = 65536) {
    pollfd ready{socket.fd(), POLLIN, 0};
    if (poll(&ready, 1, waitMs) <= 0) {
        return {};
    }
    char buffer[65536];
    const ssize_t got = recv(socket.fd(), buffer, std::min(most, sizeof buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

bool NeverStarts(std::function<void()>, std::size_t) {
    return false;
}

class RelaySessionTest : public testing::Test {
protected:
    void SetUp() override {
        AutoSort = 0;
        ConnectionsLog = 0;
        bDropConnectionTimeout = 0;
        DropConnectionTimeout = 10;
        RelayTries = 3;
        RelayConnectTimeOut = 5;
        FirstByteTimeOut = 15;
        ActivityTable::ClearBusyFlags();
        SetClock(&clock_);
    }
    void TearDown() override {
        quitFlag = false;
        RelayTries = 3;
        SetRelayThreadStarter(nullptr);
        {
            ProxyListLock lock;
            ProxyList::Clear();
        }
        SetClock(nullptr);
    }
    // Waits until the relay has given its in-use count back.
    static bool InUseReturnsTo(int32_t value) {
        return WaitUntil([&] { return RecordAt(0).inUse == value; }, 5s);
    }

    // Static: a relay that a failed test leaves running may still read it.
    inline static SteppedClock clock_;
};

TEST_F(RelaySessionTest, BytesFlowBothWaysUnchangedAndTheStatusLinesFollowTheConnection) {
    EchoServer upstream;
    InstallProxyList({Proxy(Loopback(), upstream.port(), 3, 100)});
    net::Socket browser = StartRelay(upstream.port());
    ASSERT_TRUE(WaitUntil([&] { return RecordAt(0).inUse == 4; }, 5s));

    std::string payload;
    for (int i = 0; i < 300000; ++i) {
        payload += static_cast<char>(i * 7 % 256);
    }
    networkActivity = false;
    std::thread sender([&] { SendText(browser, payload); });
    EXPECT_EQ(ReadExactly(browser, payload.size(), 10s), payload);
    sender.join();
    EXPECT_TRUE(networkActivity);

    const std::string prefix = "transfer from 127.0.0.1:" + std::to_string(upstream.port()) + " (";
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::vector<std::string> lines = ActivityLines();
            return lines.size() == 1 && lines[0].rfind(prefix, 0) == 0 &&
                   lines[0].find(" Kb/s)") != std::string::npos;
        },
        3s));
    EXPECT_GE(RecordAt(0).pingMs, 0);
    EXPECT_LE(RecordAt(0).pingMs, 100);  // a connect on loopback blends toward a few ms

    browser.ShutdownAndClose();
    EXPECT_TRUE(InUseReturnsTo(3));
    EXPECT_TRUE(WaitUntil([&] { return upstream.Open() == 0; }, 5s))
        << "the upstream connection is closed too";
    EXPECT_TRUE(WaitUntil([&] { return ActivityLines().empty(); }, 3s));
}

TEST_F(RelaySessionTest, AProxyWithCredentialsGetsThemInEveryHeadAndItsLinesNameTheUser) {
    // The echo sends back what it was sent: the browser sees its requests as the proxy got them.
    EchoServer upstream;
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    SetProxyAccess("127.0.0.1", upstream.port(), ProxyAccess{ProxyKind::Http, "alice", "pw"});
    net::Socket browser = StartRelay(upstream.port());
    const std::string get = "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n";
    const std::string rewritten =
        "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\nProxy-Authorization: Basic "
        "YWxpY2U6cHc=\r\n\r\n";
    ASSERT_TRUE(SendText(browser, get));
    EXPECT_EQ(ReadExactly(browser, rewritten.size(), 10s), rewritten);
    const std::string prefix = "transfer from 127.0.0.1:" + std::to_string(upstream.port()) + " [alice] (";
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::vector<std::string> lines = ActivityLines();
            return lines.size() == 1 && lines[0].rfind(prefix, 0) == 0;
        },
        3s))
        << "the copy loop's line";
    // The next request of the connection goes through the copy loop.
    ASSERT_TRUE(SendText(browser, get));
    EXPECT_EQ(ReadExactly(browser, rewritten.size(), 10s), rewritten);
    browser.ShutdownAndClose();
    EXPECT_TRUE(InUseReturnsTo(0));
    ClearProxyAccess();
}

TEST_F(RelaySessionTest, ADownloadArrivesByteForByteInWholePipeSteps) {
    // Far more than a pipe holds, sent at once: the relay moves it through the pipe in whole
    // steps, the odd length leaving a partial one at the end.
    std::string payload(8 * 1024 * 1024 + 12345, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 131 + i / 65521);
    }
    ScriptedServer upstream("127.0.0.1", [&payload](net::Socket& connection, const std::atomic<bool>&) {
        net::SendAll(connection, payload.data(), payload.size());
    });
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    networkActivity = false;
    net::Socket browser = StartRelay(upstream.port());
    const std::string received = ReadUntilClosed(browser, 30s);
    ASSERT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload)
        << "the bytes differ from byte "
        << std::mismatch(received.begin(), received.end(), payload.begin()).first - received.begin();
    EXPECT_TRUE(networkActivity);
    EXPECT_TRUE(InUseReturnsTo(0));
}

TEST_F(RelaySessionTest, SlowConnectShowsItsLineAndBlendsItsTime) {
    // A listener whose accept queue is full drops new handshakes: the connect waits until the
    // test makes room and the handshake is retried.
    net::Socket listener = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(listener, Loopback(), 0) && net::Listen(listener, 0));
    const int port = net::LocalPort(listener);
    net::Socket queued = ConnectTo("127.0.0.1", port);  // the one connection a backlog of 0 holds
    ASSERT_TRUE(queued);
    InstallProxyList({Proxy(Loopback(), port, 0, 100)});
    const uint64_t readings = clock_.Readings();
    net::Socket browser = StartRelay(port);
    const std::string connecting = "connecting to 127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(WaitUntil([&] { return ActivityLines() == std::vector<std::string>{connecting}; }, 3s));
    // The clock's first reading is the start of the connect, which cannot end before there is room.
    ASSERT_TRUE(WaitUntil([&] { return clock_.Readings() > readings; }, 5s));
    EXPECT_EQ(RecordAt(0).pingMs, 100) << "not yet measured";
    clock_.Advance(600);
    net::Socket taken = net::Accept(listener);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(WaitUntil([&] { return RecordAt(0).pingMs != 100; }, 10s));
    EXPECT_EQ(RecordAt(0).pingMs, (600 + 9 * 100) / 10) << "a connect of 600 ms blended";
    browser.ShutdownAndClose();
    EXPECT_TRUE(InUseReturnsTo(0));
}

TEST_F(RelaySessionTest, RefusedUpstreamBlendsAFailureLogsItAndAnswersTheBrowser) {
    TempDir folder;
    ScopedProgramDir programFolder(folder.path());
    RecordedMessages messages;
    ConnectionsLog = 1;
    ConnectionsLogName.Set("conn.log");
    const int refusing = FreePort();
    InstallProxyList({Proxy(Loopback(), refusing, -2, 150), Proxy(Loopback(), refusing, 0, 150)});

    net::Socket browser = StartRelay(refusing);
    // The second record names the same proxy, which is not tried twice.
    const std::string answer = ReadUntilClosed(browser, 5s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Proxies tried:\n  127.0.0.1:" + std::to_string(refusing) + "  refused\n\n"),
              std::string::npos)
        << answer;
    EXPECT_TRUE(InUseReturnsTo(-2));
    EXPECT_EQ(RecordAt(0).pingMs, 10134);
    EXPECT_EQ(RecordAt(1).pingMs, 150) << "only the first record with the endpoint";
    EXPECT_EQ(RecordAt(1).inUse, 0);
    const std::string line = " \t127.0.0.1:" + std::to_string(refusing) + " \tconnection failed\n";
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFileText(folder.File("conn.log")).find(line) != std::string::npos; }, 2s))
        << ReadFileText(folder.File("conn.log"));
    EXPECT_TRUE(messages.Messages().empty()) << "a refused proxy is not reported";
    ConnectionsLogName.Set("proxy_conn.log");
}

TEST_F(RelaySessionTest, AProxyWithoutAReplyIsLeftForTheNextAndTheConnectionMovesOn) {
    DeadUpstream silent(DeadKind::Silent);
    EchoServer next;
    InstallProxyList({Proxy(Loopback(), silent.port(), 0, 100), Proxy(Loopback(), next.port(), 0, 100)});
    net::Socket browser = StartRelay(silent.port());
    const std::string request = "GET http://example.invalid/ HTTP/1.1\r\nHost: example.invalid\r\n\r\n";
    ASSERT_TRUE(SendText(browser, request));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> received = silent.Received();
            return received.size() == 1 && received[0] == request;
        },
        5s));
    EXPECT_EQ(RecordAt(0).inUse, 1);
    EXPECT_EQ(RecordAt(1).inUse, 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ActivityLines() ==
                   std::vector<std::string>{"transfer from 127.0.0.1:" + std::to_string(silent.port())};
        },
        3s));

    // The proxy may take FirstByteTimeOut (15 s) for its first byte, and not a millisecond more.
    clock_.Advance(14999);
    ASSERT_TRUE(clock_.ReadAgain(3));
    EXPECT_EQ(next.Accepted(), 0);
    clock_.Advance(1);
    EXPECT_EQ(ReadExactly(browser, request.size(), 5s), request)
        << "the same request, through the next proxy";
    EXPECT_EQ(RecordAt(0).inUse, 0);
    EXPECT_EQ(RecordAt(1).inUse, 1);
    // Its connect took no time on this clock; then it failed the request.
    EXPECT_EQ(RecordAt(0).pingMs, BlendPing(BlendPing(100, 0), kFailedConnectMs));
    EXPECT_EQ(RecordAt(1).pingMs, BlendPing(100, 0));
    browser.ShutdownAndClose();
    EXPECT_TRUE(WaitUntil([&] { return RecordAt(1).inUse == 0; }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return next.Open() == 0; }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return ActivityLines().empty(); }, 3s));
}

// A request too long to keep for another proxy commits the connection before any reply: the
// proxy has served it only once the first byte of its reply has reached the browser.
TEST_F(RelaySessionTest, ARequestTooLongToKeepCountsAsServedWhenTheReplyArrives) {
    const std::string request = "PUT http://example.invalid/big HTTP/1.0\r\n\r\n" + std::string(100000, 'x');
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
    ScriptedServer upstream("127.0.0.1", [&](net::Socket& connection, const std::atomic<bool>&) {
        if (ReadExactly(connection, request.size(), 5s) == request) {
            reached = true;
            WaitUntil([&] { return released.load(); }, 5s);
            SendText(connection, "HTTP/1.0 200 OK\r\n\r\nstored");
        }
    });
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    ClearProxyHealth();
    DemoteAfterFailures = 3;
    NoteProxyFailure(Loopback(), upstream.port(), "refused");
    NoteProxyFailure(Loopback(), upstream.port(), "refused");

    net::Socket browser = StartRelay(upstream.port());
    std::thread sender([&] { SendText(browser, request); });
    ASSERT_TRUE(WaitUntil([&] { return reached.load(); }, 5s));
    sender.join();
    EXPECT_EQ(ProxyHealthNote(Loopback(), upstream.port()).health.failures, 2) << "no reply yet";
    released = true;
    EXPECT_EQ(ReadUntilClosed(browser, 5s), "HTTP/1.0 200 OK\r\n\r\nstored");
    EXPECT_TRUE(
        WaitUntil([&] { return ProxyHealthNote(Loopback(), upstream.port()).health.failures == 0; }, 5s));
    EXPECT_EQ(RecordAt(0).responding, 1);
    ClearProxyHealth();
}

TEST_F(RelaySessionTest, AnUnansweredConnectIsRacedAfterAQuarterSecondAndEndsAtItsTimeOut) {
    DeadUpstream drops(DeadKind::DropsSyns);
    ASSERT_EQ(drops.problem(), "");
    EchoServer next;
    InstallProxyList({Proxy(Loopback(), drops.port(), 0, 100), Proxy(Loopback(), next.port(), 0, 100)});
    net::Socket browser = StartRelay(drops.port());
    ASSERT_TRUE(SendText(browser, "GET http://example.invalid/ HTTP/1.0\r\n\r\n"));
    const std::string connecting = "connecting to 127.0.0.1:" + std::to_string(drops.port());
    EXPECT_TRUE(WaitUntil([&] { return ActivityLines() == std::vector<std::string>{connecting}; }, 3s));
    clock_.Advance(249);
    ASSERT_TRUE(clock_.ReadAgain(3));
    EXPECT_EQ(next.Accepted(), 0);
    EXPECT_EQ(RecordAt(1).inUse, 0);
    clock_.Advance(1);
    EXPECT_EQ(ReadExactly(browser, 5, 5s), "GET h");
    // The connect that lost is closed without counting against its proxy.
    EXPECT_TRUE(WaitUntil([&] { return RecordAt(0).inUse == 0; }, 5s));
    EXPECT_EQ(RecordAt(0).pingMs, 100);
    EXPECT_EQ(RecordAt(1).inUse, 1);
    browser.ShutdownAndClose();
    EXPECT_TRUE(WaitUntil([&] { return RecordAt(1).inUse == 0; }, 5s));

    // One try only: the connect ends at RelayConnectTimeOut, a failed one.
    RelayTries = 1;
    InstallProxyList({Proxy(Loopback(), drops.port(), 0, 100), Proxy(Loopback(), next.port(), 0, 100)});
    browser = StartRelay(drops.port());
    ASSERT_TRUE(SendText(browser, "GET http://example.invalid/ HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(WaitUntil([&] { return ActivityLines() == std::vector<std::string>{connecting}; }, 3s));
    clock_.Advance(4999);
    ASSERT_TRUE(clock_.ReadAgain(3));
    EXPECT_EQ(ReadAvailable(browser, 0), "");
    clock_.Advance(1);
    const std::string answer = ReadUntilClosed(browser, 5s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 504 Gateway Timeout\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("  no answer to connect within 5 s\n"), std::string::npos) << answer;
    EXPECT_EQ(RecordAt(0).pingMs, BlendPing(100, kFailedConnectMs));
    EXPECT_TRUE(InUseReturnsTo(0));
    EXPECT_EQ(next.Accepted(), 1) << "only the race above";
}

TEST_F(RelaySessionTest, ThreadThatCannotStartClosesTheBrowserAtOnce) {
    EchoServer upstream;
    InstallProxyList({Proxy(Loopback(), upstream.port(), 1, 100)});
    SetRelayThreadStarter(NeverStarts);
    ConnectedPair browser = MakeConnectedPair();
    auto session = std::make_unique<RelaySession>();
    session->browserSocket = std::move(browser.accepted);
    session->proxyAddress = Loopback();
    session->proxyPort = upstream.port();
    EXPECT_FALSE(StartRelayThread(std::move(session)));
    EXPECT_TRUE(WaitForClose(browser.client, 2s));
    EXPECT_EQ(RecordAt(0).inUse, 1);
    EXPECT_EQ(upstream.Accepted(), 0);
}

TEST_F(RelaySessionTest, BrowserThatClosesRightAfterItsRequestEndsTheRelayAtOnce) {
    EchoServer upstream;
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    net::Socket browser = StartRelay(upstream.port());
    ASSERT_TRUE(WaitUntil([&] { return upstream.Open() == 1; }, 5s));
    SendText(browser, "GET http://example.invalid/ HTTP/1.0\r\n\r\n");
    browser.ShutdownAndClose();
    EXPECT_TRUE(WaitUntil([&] { return upstream.Open() == 0; }, 5s));
    EXPECT_TRUE(InUseReturnsTo(0));
}

TEST_F(RelaySessionTest, IdleLimitDropsASilentConnectionOnThePassAfterIt) {
    EchoServer upstream;
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    bDropConnectionTimeout = 1;
    DropConnectionTimeout = 1;
    net::Socket browser = StartRelay(upstream.port());

    // Traffic every 600 ms restarts the count, well past the limit.
    for (int i = 0; i < 3; ++i) {
        clock_.Advance(600);
        ASSERT_TRUE(SendText(browser, "x"));
        ASSERT_EQ(ReadExactly(browser, 1, 5s), "x") << "exchange " << i;
        // A later change of the limit does not reach a connection that already relays.
        DropConnectionTimeout = 100;
    }
    // The pass that sent the last echo reads the clock after the send: let it, and one idle pass.
    ASSERT_TRUE(clock_.ReadAgain(2));
    // Silent for exactly the limit: kept. Two more readings: a pass saw this time and the relay
    // went on to the next one.
    clock_.Advance(1000);
    ASSERT_TRUE(clock_.ReadAgain(2));
    EXPECT_EQ(RecordAt(0).inUse, 1);
    // A millisecond more: the next pass ends it.
    clock_.Advance(1);
    EXPECT_TRUE(WaitForClose(browser, 10s));
    EXPECT_TRUE(InUseReturnsTo(0));
}

TEST_F(RelaySessionTest, IdleLimitOffKeepsASilentConnection) {
    EchoServer upstream;
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    DropConnectionTimeout = 1;
    net::Socket browser = StartRelay(upstream.port());
    // Relaying: traffic while the switch is off is not counted as activity.
    ASSERT_TRUE(SendText(browser, "x"));
    ASSERT_EQ(ReadExactly(browser, 1, 5s), "x");
    clock_.Advance(5000);
    ASSERT_TRUE(clock_.ReadAgain(2));
    EXPECT_EQ(RecordAt(0).inUse, 1) << "passes five seconds into the silence kept it";
    // Switched on while idle: the silence counts from the start of the relay, so it ends soon.
    bDropConnectionTimeout = 1;
    EXPECT_TRUE(WaitForClose(browser, 10s));
    EXPECT_TRUE(InUseReturnsTo(0));
}

TEST_F(RelaySessionTest, BrowserThatStopsReadingIsDropped) {
    struct Case {
        const char* what;
        bool idleLimit;  // time runs past the idle limit
        bool quit;       // quitFlag is set
    };
    for (Case c : {Case{"idle limit", true, false}, Case{"quitFlag", false, true}}) {
        SCOPED_TRACE(c.what);
        FloodingUpstream upstream;
        InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
        bDropConnectionTimeout = c.idleLimit ? 1 : 0;
        DropConnectionTimeout = 1;
        net::Socket browser = StartRelay(upstream.port());  // never reads
        ASSERT_TRUE(WaitUntil([&] { return RecordAt(0).inUse == 1; }, 5s));
        quitFlag = c.quit;
        // The relay fills the browser's buffers and then waits to send on; time runs on (fast)
        // until it gives up.
        EXPECT_TRUE(WaitUntil(
            [&] {
                clock_.Advance(100);
                return RecordAt(0).inUse == 0;
            },
            20s))
            << "the relay is still held by the browser";
        EXPECT_TRUE(WaitUntil([&] { return upstream.Ended() == 1; }, 5s)) << "upstream connection closed";
        EXPECT_TRUE(WaitUntil([&] { return ActivityLines().empty(); }, 5s));
        EXPECT_TRUE(WaitForClose(browser, 20s)) << "browser connection closed";
        quitFlag = false;
    }
}

TEST_F(RelaySessionTest, BrowserThatReadsSlowlyButSteadilyIsKept) {
    // A reply far larger than what the browser's connection holds: the relay keeps waiting for
    // the browser to take the next bytes. A Unix socket pair stands in for that connection, with a
    // small send buffer on the relay's end: its room comes back as soon as the browser reads,
    // where loopback TCP would hold it back until a whole 64 KiB segment fits, so the test says
    // exactly when the relay may go on.
    std::string payload(4 * 1024 * 1024 + 4321, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 131 + i / 65521);
    }
    ScriptedServer upstream("127.0.0.1", [&payload](net::Socket& connection, const std::atomic<bool>&) {
        net::SendAll(connection, payload.data(), payload.size());
    });
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    bDropConnectionTimeout = 1;
    DropConnectionTimeout = 1;
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    net::Socket browser(ends[0]);
    net::Socket relayEnd(ends[1]);
    const int small = 8192;
    ASSERT_EQ(setsockopt(relayEnd.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    auto session = std::make_unique<RelaySession>();
    session->browserSocket = std::move(relayEnd);
    session->proxyAddress = Loopback();
    session->proxyPort = upstream.port();
    ASSERT_TRUE(StartRelayThread(std::move(session)));

    // The relay's first step (16 KiB) does not fit: its send waits for room. More than the idle
    // limit passes before the browser takes its first few bytes; the bytes that this lets the
    // waiting send move count as activity at its next wake-up.
    ASSERT_TRUE(WaitUntil([&] { return Readable(browser); }, 5s));
    clock_.Advance(1500);
    std::string received = ReadAvailable(browser, 0, 4096);
    ASSERT_TRUE(clock_.ReadAgain(1));
    // Then the browser reads on steadily, a millisecond of the clock for every KiB, past four
    // times the limit in all.
    for (std::size_t shownKib = 0; received.size() < payload.size();) {
        const std::string piece = ReadAvailable(browser, 10000);
        if (piece.empty()) {
            break;
        }
        received += piece;
        clock_.Advance(static_cast<uint32_t>(received.size() / 1024 - shownKib));
        shownKib = received.size() / 1024;
    }
    ASSERT_EQ(received.size(), payload.size()) << "the relay let the browser go";
    EXPECT_TRUE(received == payload);
    EXPECT_TRUE(InUseReturnsTo(0));
}

TEST_F(RelaySessionTest, AnswerThatEndsOnAFullStepDoesNotHoldUpTheNextRequest) {
    // Two full steps: the first through the buffer, the second through the splice pipe, and after
    // it the relay looks for more from the upstream without waiting first. Finding nothing there
    // must not keep it from the browser's next request, nor from the browser's close.
    constexpr std::size_t kAnswerBytes = kRelayBufferBytes + kSpliceStepBytes;
    KeepAliveUpstream upstream(kAnswerBytes);
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    net::Socket browser = StartRelay(upstream.port());
    ASSERT_EQ(ReadExactly(browser, kAnswerBytes, 5s).size(), kAnswerBytes);

    const std::string next = "GET http://example.invalid/next HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(SendText(browser, next));
    EXPECT_TRUE(WaitUntil([&] { return upstream.Received() == next; }, 5s))
        << "the next request reached the upstream: \"" << upstream.Received() << "\"";
    browser.ShutdownAndClose();
    EXPECT_TRUE(InUseReturnsTo(0)) << "the relay ended with the browser's close";
}

TEST_F(RelaySessionTest, UrgentDataIsNotRelayedAndDoesNotKeepTheRelayBusy) {
    EchoServer upstream;
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    net::Socket browser = StartRelay(upstream.port());
    ASSERT_TRUE(SendText(browser, "abc"));
    ASSERT_EQ(ReadExactly(browser, 3, 5s), "abc");

    // An urgent byte with nothing behind it stays pending on the relay's socket until bytes
    // behind it are read: meanwhile the relay must sit idle, not spin. An idle relay reads the
    // clock once a second; load can only lower the count in the window.
    ASSERT_EQ(send(browser.fd(), "U", 1, MSG_OOB), 1);
    const uint64_t before = clock_.Readings();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(clock_.Readings() - before, 4u) << "passes of the copy loop in one idle second";

    // The bytes behind it are relayed; the urgent byte is not.
    ASSERT_TRUE(SendText(browser, "def"));
    EXPECT_EQ(ReadExactly(browser, 3, 5s), "def");
    browser.ShutdownAndClose();
    EXPECT_TRUE(InUseReturnsTo(0));
}

TEST_F(RelaySessionTest, DescriptorsAboveTheSelectLimitWork) {
    if (net::RaiseDescriptorLimit() < 1200) {
        GTEST_SKIP() << "the descriptor limit is below 1200";
    }
    EchoServer upstream;
    InstallProxyList({Proxy(Loopback(), upstream.port(), 0, 100)});
    ConnectedPair browser = MakeConnectedPair();
    int high = fcntl(browser.accepted.fd(), F_DUPFD_CLOEXEC, 1100);
    ASSERT_GE(high, 1100);
    browser.accepted.Close();
    auto session = std::make_unique<RelaySession>();
    session->browserSocket = net::Socket(high);
    session->proxyAddress = Loopback();
    session->proxyPort = upstream.port();
    ASSERT_TRUE(StartRelayThread(std::move(session)));
    SendText(browser.client, "above 1023");
    EXPECT_EQ(ReadExactly(browser.client, 10, 5s), "above 1023");
    browser.client.ShutdownAndClose();
    EXPECT_TRUE(InUseReturnsTo(0));
}

}  // namespace
