// The background refresh of the list's sources, driven by a clock of the test's own: only
// proxies the list lacks are appended and tested, a failing source says why once and changes
// nothing, and nothing happens while "Auto-update proxy list" is off.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/source_refresh.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"

// The downloads run Qt's event loops on the refresh thread and on the network thread that Qt starts
// for them; Qt and GLib, built without the thread sanitizer, hand the wake-up descriptors over
// through futexes it cannot see. Their own calls on those descriptors are left out of its reports;
// every access of this program's code is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Network.so.6\ncalled_from_lib:libglib-2.0."
           "so.0\n";
}

namespace {

using namespace std::chrono_literals;

class SteppedClock : public Clock {
public:
    uint32_t NowMs() override { return now.load(); }
    std::atomic<uint32_t> now{5000};
};

constexpr uint32_t kSixHoursMs = 6u * 3600u * 1000u;

std::string Endpoints() {
    std::string text;
    for (const ProxyRecord& record : CopyProxyList()) {
        text += std::string(record.host) + ":" + std::to_string(record.port) +
                (record.enabled ? "" : " off") + (record.tested ? " tested" : "") + "; ";
    }
    return text;
}

TEST(SourceScheduleTest, CountsFromTheLastRefreshEvenOfAnEarlierRun) {
    constexpr uint32_t kHourMs = 3600u * 1000u;
    struct Case {
        uint32_t sinceLastMs;  // when armed
        uint32_t laterMs;      // when asked
        bool due;
        uint32_t waitMs;  // when not due
    };
    for (const Case& c : {Case{0, 0, false, kSixHoursMs}, Case{2 * kHourMs, 0, false, 4 * kHourMs},
                          Case{2 * kHourMs, 4 * kHourMs, true, 0}, Case{7 * kHourMs, 0, true, 0},
                          Case{kSixHoursMs, 0, true, 0}}) {
        // Near the clock's wrap as well as at its start.
        for (const uint32_t armedAt : {uint32_t{100}, uint32_t{0xFFFFFFFFu - kHourMs}}) {
            SourceSchedule schedule;
            schedule.Arm(armedAt, c.sinceLastMs);
            uint32_t waitMs = 0;
            EXPECT_EQ(schedule.Due(armedAt + c.laterMs, true, 6, waitMs), c.due)
                << c.sinceLastMs << " " << armedAt;
            if (!c.due) {
                EXPECT_EQ(waitMs, c.waitMs) << c.sinceLastMs;
            }
        }
    }
    // A refresh that could not run comes again after the retry, or at the interval's end if that is
    // sooner; one that ran counts a whole interval from its end.
    SourceSchedule schedule;
    schedule.Arm(1000, 7 * kHourMs);
    uint32_t waitMs = 0;
    ASSERT_TRUE(schedule.Due(1000, true, 6, waitMs));
    schedule.Postpone(1000, 60000, 6);
    EXPECT_FALSE(schedule.Due(1000, true, 6, waitMs));
    EXPECT_EQ(waitMs, 60000u);
    EXPECT_TRUE(schedule.Due(61000, true, 6, waitMs));
    schedule.Ended(61000);
    EXPECT_FALSE(schedule.Due(61000 + kSixHoursMs - 1, true, 6, waitMs));
    EXPECT_TRUE(schedule.Due(61000 + kSixHoursMs, true, 6, waitMs));
    // Turned off and on again, it counts from that moment.
    EXPECT_FALSE(schedule.Due(0, false, 6, waitMs));
    EXPECT_FALSE(schedule.Due(61000 + 2 * kSixHoursMs, true, 6, waitMs));
    EXPECT_EQ(waitMs, kSixHoursMs);
}

TEST(SourceRefreshTest, RefreshesAppendOnlyNewProxiesAndSayAFailureOnce) {
    int argc = 1;
    char name[] = "source_refresh_test";
    char* argv[] = {name, nullptr};
    auto* application = new QCoreApplication(argc, argv);
    RecordedMessages messages;
    // The proxies of the lists are closed ports: their tests fail at once, and each marks its
    // record tested.
    const std::string a = "127.0.0.1:" + std::to_string(FreePort());
    const std::string b = "127.0.0.1:" + std::to_string(FreePort());
    const std::string c = "127.0.0.1:" + std::to_string(FreePort());
    std::mutex mutex;
    std::string served = a + "\n" + b + "\n" + a + "\n";  // under mutex; empty: 404
    HttpServer origin("127.0.0.1", [&](const HttpRequest&) {
        std::lock_guard lock(mutex);
        return served.empty() ? HttpServer::Response("gone", 404) : HttpServer::Response(served);
    });
    auto serve = [&](std::string text) {
        std::lock_guard lock(mutex);
        served = std::move(text);
    };

    TimeOut = 2;
    AnonymityTestVia = 2;
    OverrideHost = 1;
    OverrideLocalHost.Set("quillon-test-desk");
    OverrideIP = 1;
    OverrideLocalIP.Set("127.0.0.1");
    LocalAnonPort = FreePort();
    listPageOpen = true;  // the list keeps its order, so that it reads the same after the tests
    RecheckMinutes = 0;   // the new proxies are tested at once, by a test of their own
    SourcesRefreshHours = 6;
    AutoUpdateList = 0;
    SetListSources({origin.Url("list.txt")});
    ProxyRecord disabled = MakeProxyRecord("127.0.0.1", std::stoi(a.substr(10)));
    disabled.enabled = 0;
    InstallProxyList({disabled});

    SteppedClock clock;
    SetClock(&clock);
    // Moves the clock on once the thread has looked at it as it is, and wakes the thread.
    auto moveClockBy = [&clock](uint32_t ms) {
        const uint64_t seen = SourceRefreshLooks();
        WakeSourceRefresh();
        EXPECT_TRUE(WaitUntil([seen] { return SourceRefreshLooks() > seen; }, 10s));
        clock.now = clock.now + ms;
        WakeSourceRefresh();
    };
    auto lookedAgain = [] {
        const uint64_t seen = SourceRefreshLooks();
        WakeSourceRefresh();
        return WaitUntil([seen] { return SourceRefreshLooks() > seen; }, 10s);
    };
    ASSERT_TRUE(StartSourceRefresh());

    // Off: however long it runs, no refresh.
    moveClockBy(2 * kSixHoursMs);
    EXPECT_TRUE(lookedAgain());
    EXPECT_EQ(SourceRefreshesEnded(), 0u);
    EXPECT_TRUE(origin.Requests().empty());

    // On: the first refresh comes SourcesRefreshHours later and appends b alone, then tests it.
    AutoUpdateList = 1;
    moveClockBy(kSixHoursMs - 1000);
    EXPECT_TRUE(lookedAgain());
    EXPECT_EQ(SourceRefreshesEnded(), 0u);
    moveClockBy(1000);
    EXPECT_TRUE(WaitUntil([] { return SourceRefreshesEnded() == 1; }, 20s));
    EXPECT_EQ(Endpoints(), a + " off; " + b + " tested; ");

    // A failing source: the list stays, and the reason is said once however often it fails.
    serve("");
    moveClockBy(kSixHoursMs);
    EXPECT_TRUE(WaitUntil([] { return SourceRefreshesEnded() == 2; }, 20s));
    moveClockBy(kSixHoursMs);
    EXPECT_TRUE(WaitUntil([] { return SourceRefreshesEnded() == 3; }, 20s));
    EXPECT_EQ(Endpoints(), a + " off; " + b + " tested; ");
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_EQ(messages.Texts()[0], "Can't download " + origin.Url("list.txt") +
                                       ": the server answered 404 Error. The list is left as it was.");

    // Working again: c is new. A check of all proxies refuses imports, so the refresh that meets
    // one downloads nothing and comes again a minute later.
    serve(b + "\n" + c + "\n");
    const std::size_t downloads = origin.Requests().size();
    testingInProgress = true;
    moveClockBy(kSixHoursMs);
    EXPECT_TRUE(WaitUntil([] { return SourceRefreshesEnded() == 4; }, 20s));
    EXPECT_EQ(origin.Requests().size(), downloads);
    testingInProgress = false;
    moveClockBy(59 * 1000);
    EXPECT_TRUE(lookedAgain());
    EXPECT_EQ(SourceRefreshesEnded(), 4u);
    moveClockBy(1000);
    EXPECT_TRUE(WaitUntil([] { return SourceRefreshesEnded() == 5; }, 20s));
    EXPECT_EQ(Endpoints(), a + " off; " + b + " tested; " + c + " tested; ");
    EXPECT_EQ(messages.Texts().size(), 1u);

    auto stopRefresh = [] {
        quitFlag = true;
        WakeSourceRefresh();
        EXPECT_TRUE(WaitUntil([] { return !SourceRefreshRunning(); }, 10s));
        quitFlag = false;
    };
    stopRefresh();

    // The next run counts from the last refresh of this one, kept in the store: a run that starts
    // more than an interval later refreshes at once, without waiting a whole interval of its own.
    ASSERT_LE(MsSinceLastRefresh(kSixHoursMs), 5000u);
    const std::string sevenHoursAgo =
        std::to_string(std::stoll(ReadStoreGroup("Sources").at("LastRefresh")) - 7 * 3600);
    ASSERT_TRUE(WriteStoreGroup("Sources", {{"LastRefresh", sevenHoursAgo}}));
    const std::size_t before = origin.Requests().size();
    ASSERT_TRUE(StartSourceRefresh());
    EXPECT_TRUE(WaitUntil([] { return SourceRefreshesEnded() == 6; }, 20s));
    EXPECT_EQ(origin.Requests().size(), before + 1);
    EXPECT_LE(MsSinceLastRefresh(kSixHoursMs), 5000u);
    stopRefresh();
    listPageOpen = false;
    SetClock(nullptr);
    delete application;
}

}  // namespace
