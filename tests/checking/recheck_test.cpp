// The background re-check: its schedule as a table over a clock of the test's own, then rounds run
// on demand against real tinyproxy instances, closed ports and a stand-in proxy on loopback, and
// the background thread itself with the test's clock.
#include "checking/recheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "checking/check_all.h"
#include "checking/connect_back.h"
#include "checking/local_identity.h"
#include "net/socket.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/proxy_health.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;
using Step = RecheckSchedule::Step;

TEST(RecheckScheduleTest, IntervalsAreSpreadByTenPercent) {
    EXPECT_EQ(RecheckIntervalMs(10, 0), 540000u);
    EXPECT_EQ(RecheckIntervalMs(10, 32767), 660000u);
    EXPECT_NEAR(RecheckIntervalMs(10, 16384), 600000u, 10);
    EXPECT_EQ(RecheckIntervalMs(1440, 32767), 95040000u);
    EXPECT_EQ(RecheckIntervalMs(1, -5), 54000u);
}

TEST(RecheckScheduleTest, RoundsComeAnIntervalApartAndAreSkippedWhileACheckRuns) {
    enum class Do { Poll, RoundEnded };
    struct Line {
        Do what;
        uint32_t now;
        int32_t minutes;
        bool checkAll;
        Step step;  // of a Poll
        uint32_t waitMs;
    };
    const uint32_t start = 0xFFFF0000u;  // the clock wraps during the table
    auto at = [start](uint32_t ms) { return start + ms; };
    const std::vector<Line> lines = {
        {Do::Poll, at(1000), 1, false, Step::Wait, 54000},  // the first round is one interval away
        {Do::Poll, at(30000), 1, false, Step::Wait, 25000},
        {Do::Poll, at(55000), 1, false, Step::Round, 0},
        {Do::RoundEnded, at(60000), 1, false, Step::Wait, 0},  // the next one interval after its end
        {Do::Poll, at(60000), 1, false, Step::Wait, 54000},
        {Do::Poll, at(114000), 1, true, Step::Skip, 0},  // a check of all proxies runs
        {Do::Poll, at(114001), 1, true, Step::Wait, 53999},
        {Do::Poll, at(120000), 0, false, Step::Off, kRecheckLookMs},
        {Do::Poll, at(130000), 1, false, Step::Wait, 54000},  // on again: an interval from now
        {Do::Poll, at(140000), 2, false, Step::Wait, 98000},  // two minutes after the last start
        {Do::Poll, at(150000), 1, false, Step::Wait, 34000},  // back to one: a minute after it
        {Do::Poll, at(190000), 1, false, Step::Round, 0},
        {Do::Poll, at(190000), 1, false, Step::Wait, 54000},
    };
    RecheckSchedule schedule;
    const std::function<int32_t()> random = [] { return 0; };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.what == Do::RoundEnded) {
            schedule.RoundEnded(line.now, random);
            continue;
        }
        const RecheckSchedule::Decision decision =
            schedule.Poll(line.now, line.minutes, line.checkAll, random);
        EXPECT_EQ(decision.step, line.step) << "line " << i;
        EXPECT_EQ(decision.waitMs, line.waitMs) << "line " << i;
    }
}

// A stand-in proxy that answers the echo-page request as a working proxy would, but only once the
// test lets it.
class HeldProxy {
public:
    HeldProxy()
        : server_("127.0.0.6", [this](net::Socket& connection, const std::atomic<bool>& stopping) {
              ReadRequestHead(connection, 5000);
              reached_ = true;
              for (int waited = 0; !released_ && !stopping && waited < 5000; waited += 5) {
                  std::this_thread::sleep_for(5ms);
              }
              const std::string reply = "HTTP/1.0 200 OK\r\n\r\nclient: 203.0.113.1\n";
              net::SendAll(connection, reply.data(), reply.size());
          }) {}
    int port() const { return server_.port(); }
    bool Reached() const { return reached_; }
    void Release() { released_ = true; }

private:
    std::atomic<bool> reached_{false};
    std::atomic<bool> released_{false};
    ScriptedServer server_;
};

class RecheckTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        echo_ = new HttpServer("127.0.0.5", EchoResponse);
        TinyproxyOptions first;
        first.listen = "127.0.0.2";
        first.bind = "127.0.0.2";
        first_ = new Tinyproxy(first);
        TinyproxyOptions second;
        second.listen = "127.0.0.3";
        second.bind = "127.0.0.3";
        second_ = new Tinyproxy(second);
    }
    static void TearDownTestSuite() {
        delete second_;
        delete first_;
        delete echo_;
    }

    void SetUp() override {
        TimeOut = 2;
        AnonymityTestVia = 0;
        AnonTextURL.Set(echo_->Url("anon"));
        AnonTestSignature.Set("client: ");
        OverrideHost = 1;
        OverrideLocalHost.Set("quillon-test-desk");
        OverrideIP = 1;
        OverrideLocalIP.Set("127.0.0.1");
        LocalAnonPort = FreePort();
        DemoteAfterFailures = 3;
        RecheckMinutes = 10;
        quitFlag = false;
        testingInProgress = false;
        listPageOpen = true;  // the list keeps its order, so that rows can be named by position
        ClearProxyHealth();
    }
    void TearDown() override {
        quitFlag = false;
        testingInProgress = false;
        listPageOpen = false;
        ClearProxyHealth();
        InstallProxyList({});
    }

    // A record marked working, as a check left it.
    static ProxyRecord Working(const char* address, int port) {
        ProxyRecord record = MakeProxyRecord(address, port);
        CopyField(record.ipText, address);
        record.address = Loopback(address);
        record.responding = 1;
        record.anonymous = 1;
        record.pingMs = 20;
        return record;
    }

    static void FailThreeTimes(const ProxyRecord& record) {
        for (int i = 0; i < 3; ++i) {
            NoteProxyFailure(record.address, record.port, "refused");
        }
    }

    // How many requests reached the echo page through the proxy that goes out from `address`.
    static int PageRequestsFrom(const char* address) {
        int count = 0;
        for (const HttpRequest& request : echo_->Requests()) {
            count += request.peerAddress == Loopback(address) ? 1 : 0;
        }
        return count;
    }

    static HttpServer* echo_;
    static Tinyproxy* first_;
    static Tinyproxy* second_;
    RecordedMessages messages;
};

HttpServer* RecheckTest::echo_;
Tinyproxy* RecheckTest::first_;
Tinyproxy* RecheckTest::second_;

TEST_F(RecheckTest, ADemotedProxyThatWorksComesBackAndADeadOneBacksOff) {
    const ProxyRecord alive = Working("127.0.0.2", first_->port());
    const ProxyRecord dead = Working("127.0.0.7", FreePort("127.0.0.7"));
    const ProxyRecord stale = Working("127.0.0.8", FreePort("127.0.0.8"));  // marked working, died since
    InstallProxyList({alive, dead, stale});
    FailThreeTimes(alive);
    FailThreeTimes(dead);
    ASSERT_EQ(CopyProxyList()[0].responding, 0);
    ASSERT_EQ(CopyProxyList()[1].responding, 0);

    RecheckOutcome outcome = RunRecheckRound();
    EXPECT_FALSE(outcome.skipped);
    EXPECT_EQ(outcome.tested, 3);
    EXPECT_EQ(outcome.working, 1);
    std::vector<ProxyRecord> list = CopyProxyList();
    EXPECT_EQ(list[0].responding, 1) << "the working one is used again";
    EXPECT_EQ(list[0].anonymous, 1);
    EXPECT_EQ(list[0].tested, 1);
    EXPECT_LT(list[0].pingMs, 1000);
    EXPECT_EQ(ProxyHealthEntries(), 2u) << "the working one's failures are forgotten";
    EXPECT_EQ(list[1].responding, 0);
    HealthNote note = ProxyHealthNote(dead.address, dead.port);
    EXPECT_TRUE(note.health.demoted);
    EXPECT_EQ(note.health.failures, 4);
    EXPECT_EQ(note.health.backoff, 2);
    EXPECT_EQ(note.reason, "refused");
    EXPECT_EQ(list[2].responding, 0) << "the verdict of the test, as a check of all proxies writes it";
    EXPECT_EQ(list[2].pingMs, 99999);
    note = ProxyHealthNote(stale.address, stale.port);
    EXPECT_TRUE(note.health.demoted);
    EXPECT_EQ(note.health.backoff, 1);

    // The next round lets the dead one rest; the stale one is due again, and the working one is
    // tested as every proxy that carried no connection is.
    outcome = RunRecheckRound();
    EXPECT_EQ(outcome.tested, 2);
    EXPECT_EQ(ProxyHealthNote(dead.address, dead.port).health.failures, 4);
    EXPECT_EQ(ProxyHealthNote(stale.address, stale.port).health.backoff, 2);

    // The round after it tests the dead one again, and waits twice as long after that.
    outcome = RunRecheckRound();
    note = ProxyHealthNote(dead.address, dead.port);
    EXPECT_EQ(note.health.failures, 5);
    EXPECT_EQ(note.health.backoff, 4);
    EXPECT_EQ(CopyProxyList()[1].responding, 0);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(RecheckTest, AProxyThatCarriedAConnectionSinceTheLastRoundIsNotRetested) {
    const ProxyRecord first = Working("127.0.0.2", first_->port());
    const ProxyRecord second = Working("127.0.0.3", second_->port());
    InstallProxyList({first, second});
    const int firstBefore = PageRequestsFrom("127.0.0.2");
    const int secondBefore = PageRequestsFrom("127.0.0.3");

    NoteProxySuccess(first.address, first.port);
    RecheckOutcome outcome = RunRecheckRound();
    EXPECT_EQ(outcome.tested, 1);
    EXPECT_EQ(PageRequestsFrom("127.0.0.2"), firstBefore);
    EXPECT_EQ(PageRequestsFrom("127.0.0.3"), secondBefore + 1);

    // Nothing carried a connection since: both are tested.
    outcome = RunRecheckRound();
    EXPECT_EQ(outcome.tested, 2);
    EXPECT_EQ(outcome.working, 2);
    EXPECT_EQ(PageRequestsFrom("127.0.0.2"), firstBefore + 1);
}

TEST_F(RecheckTest, NoRoundWhileACheckOfAllProxiesRunsAndNoVerdictOnceOneBegins) {
    const ProxyRecord alive = Working("127.0.0.2", first_->port());
    InstallProxyList({alive});
    FailThreeTimes(alive);

    testingInProgress = true;
    RecheckOutcome outcome = RunRecheckRound();
    EXPECT_TRUE(outcome.skipped);
    EXPECT_EQ(outcome.tested, 0);
    EXPECT_EQ(CopyProxyList()[0].responding, 0);
    testingInProgress = false;
    // The skipped round took nothing from the proxy's turn: it is tested by the next.
    outcome = RunRecheckRound();
    EXPECT_EQ(outcome.tested, 1);
    EXPECT_EQ(CopyProxyList()[0].responding, 1);

    // A check of all proxies that begins while a test runs gets the record as that test found it
    // not: the verdict is dropped.
    TimeOut = 10;
    HeldProxy held;
    const ProxyRecord slow = Working("127.0.0.6", held.port());
    InstallProxyList({slow});
    FailThreeTimes(slow);
    std::thread round([&outcome] { outcome = RunRecheckRound(); });
    const bool reached = WaitUntil([&held] { return held.Reached(); }, 10s);
    testingInProgress = true;
    held.Release();
    round.join();
    ASSERT_TRUE(reached);
    EXPECT_EQ(outcome.tested, 0);
    EXPECT_EQ(CopyProxyList()[0].responding, 0);
    EXPECT_TRUE(ProxyHealthNote(slow.address, slow.port).health.demoted);
}

TEST_F(RecheckTest, NewRecordsAreTestedWhenHandedOverAndNoOthers) {
    // Fresh records, never tested: no round picks them by itself.
    InstallProxyList(
        {MakeProxyRecord("127.0.0.2", first_->port()), MakeProxyRecord("127.0.0.3", second_->port())});
    EXPECT_EQ(RunRecheckRound().tested, 0);
    const int firstBefore = PageRequestsFrom("127.0.0.2");
    const int secondBefore = PageRequestsFrom("127.0.0.3");

    // Handed to the re-check: its next round tests them, once.
    RecheckAlso({"127.0.0.2:" + std::to_string(first_->port())});
    RecheckOutcome outcome = RunRecheckRound();
    EXPECT_EQ(outcome.tested, 1);
    EXPECT_EQ(outcome.working, 1);
    EXPECT_EQ(PageRequestsFrom("127.0.0.2"), firstBefore + 1);
    EXPECT_EQ(PageRequestsFrom("127.0.0.3"), secondBefore);

    // Tested at once, without the re-check.
    outcome = TestProxiesNow({"127.0.0.3:" + std::to_string(second_->port())});
    EXPECT_EQ(outcome.tested, 1);
    EXPECT_EQ(outcome.working, 1);
    EXPECT_EQ(PageRequestsFrom("127.0.0.2"), firstBefore + 1);
    EXPECT_EQ(PageRequestsFrom("127.0.0.3"), secondBefore + 1);
    for (const ProxyRecord& record : CopyProxyList()) {
        EXPECT_EQ(record.responding, 1) << record.host;
    }
}

class SteppedClock : public Clock {
public:
    uint32_t NowMs() override { return now.load(); }
    std::atomic<uint32_t> now{5000};
};

int32_t HighestRandom() {
    return 32767;
}

TEST_F(RecheckTest, TheBackgroundRecheckRunsRoundsWhenTheirTimeComesAndEndsOnQuit) {
    const ProxyRecord alive = Working("127.0.0.2", first_->port());
    InstallProxyList({alive});
    FailThreeTimes(alive);
    SteppedClock clock;
    SetClock(&clock);
    RecheckMinutes = 1;  // with the highest random number, rounds 66 s apart
    // Moves the clock to `ms` once the thread has looked at it as it is, and wakes the thread.
    auto moveClockTo = [&clock](uint32_t ms) {
        const uint64_t seen = RecheckLooks();
        EXPECT_TRUE(WaitUntil([seen] { return RecheckLooks() > seen; }, 10s));
        clock.now = ms;
        WakeBackgroundRecheck();
    };
    const uint64_t skippedBefore = RecheckRoundsSkipped();
    const uint64_t begunBefore = RecheckRoundsBegun();
    ASSERT_TRUE(StartBackgroundRecheck(HighestRandom));

    // While a check of all proxies runs, the round that falls due is skipped.
    testingInProgress = true;
    moveClockTo(5000 + 66000);
    EXPECT_TRUE(WaitUntil([&] { return RecheckRoundsSkipped() > skippedBefore; }, 10s));
    EXPECT_EQ(RecheckRoundsBegun(), begunBefore);
    EXPECT_EQ(CopyProxyList()[0].responding, 0);

    // The next one is due an interval after the skipped one, and runs.
    testingInProgress = false;
    moveClockTo(5000 + 2 * 66000);
    EXPECT_TRUE(WaitUntil([&] { return CopyProxyList()[0].responding == 1; }, 10s));
    EXPECT_EQ(RecheckRoundsBegun(), begunBefore + 1);

    quitFlag = true;
    WakeBackgroundRecheck();
    EXPECT_TRUE(WaitUntil([] { return !BackgroundRecheckRunning(); }, 10s));
    SetClock(nullptr);
}

}  // namespace
