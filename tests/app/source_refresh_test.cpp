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

    // Working again: c is new.
    serve(b + "\n" + c + "\n");
    moveClockBy(kSixHoursMs);
    EXPECT_TRUE(WaitUntil([] { return SourceRefreshesEnded() == 4; }, 20s));
    EXPECT_EQ(Endpoints(), a + " off; " + b + " tested; " + c + " tested; ");
    EXPECT_EQ(messages.Texts().size(), 1u);

    quitFlag = true;
    WakeSourceRefresh();
    EXPECT_TRUE(WaitUntil([] { return !SourceRefreshRunning(); }, 10s));
    quitFlag = false;
    listPageOpen = false;
    SetClock(nullptr);
    delete application;
}

}  // namespace
