// Notifications: the gate's rules as a table of events on a clock of the test's, and the
// notices of a real check of all proxies, shown through the tray's stand-in, with a real window
// under the offscreen platform in front, hidden, or with the notifications turned off.
#include "shell/notices.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "checking/check_all.h"
#include "gui_app.h"
#include "net/socket.h"
#include "state/clock.h"
#include "state/proxy_file.h"
#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(NoticeGateTest, OneOfEachKindAMinuteNoneInFrontOfTheUserOrWhenTurnedOff) {
    struct Event {
        const char* name;
        NoticeKind kind;
        uint32_t nowMs;
        bool inFront;
        bool enabled;
        bool shown;
    };
    constexpr NoticeKind kCheck = NoticeKind::CheckEnded;
    constexpr NoticeKind kNoProxy = NoticeKind::NoProxy;
    // Starting just before the clock wraps, so that every interval crosses it.
    constexpr uint32_t t = 0xFFFF0000u;
    const std::vector<Event> events = {
        {"turned off", kCheck, t, false, false, false},
        {"the window in front", kCheck, t + 1, true, true, false},
        {"the first one", kCheck, t + 2, false, true, true},
        {"the same kind within the minute", kCheck, t + 2 + 59999, false, true, false},
        {"the other kind has its own minute", kNoProxy, t + 10, false, true, true},
        {"a minute after the last one shown", kCheck, t + 2 + 60000, false, true, true},
        {"one held back does not start a minute", kNoProxy, t + 10 + 60000, true, true, false},
        {"nor one turned off", kNoProxy, t + 10 + 60001, false, false, false},
        {"so the next one is shown", kNoProxy, t + 10 + 60002, false, true, true},
    };
    NoticeGate gate;
    for (const Event& e : events) {
        EXPECT_EQ(gate.Allow(e.kind, e.nowMs, e.inFront, e.enabled), e.shown) << e.name;
    }
}

TEST(NoticeGateTest, TheCheckSaysHowManyWork) {
    EXPECT_EQ(CheckEndedNotice(3, 10), "3 of 10 proxies work");
    EXPECT_EQ(CheckEndedNotice(1, 1), "1 of 1 proxies work");
    EXPECT_EQ(CheckEndedNotice(0, 4), "All 4 proxies were checked: none of them works.");
    EXPECT_EQ(CheckEndedNotice(0, 1), "The proxy was checked: it does not work.");
}

class TestClock : public Clock {
public:
    uint32_t NowMs() override { return now; }
    uint32_t now = 1000;
};

class DesktopNoticesTest : public testing::Test {
protected:
    void SetUp() override {
        GuiApp();
        window_ = std::make_unique<QDialog>();
        SetClock(&clock_);
        Notifications = 1;
        TimeOut = 1;
        MaxThreads = 2;
        AnonymityTestVia = 2;
        // A proxy that refuses at once: the check ends quickly, and finds none working.
        ProxyRecord dead = MakeProxyRecord("127.0.0.7", FreePort("127.0.0.7"));
        dead.address = Loopback(dead.host);
        InstallProxyList({dead});
    }
    void TearDown() override {
        SetClock(nullptr);
        InstallProxyList({});
        Notifications = 1;
    }

    // A check of all proxies that ends, and what the notices show once their timer has seen it.
    std::vector<std::string> CheckAndSee(DesktopNotices& notices) {
        const uint64_t before = LastCheckTally().batch;
        EXPECT_EQ(CheckAllProxies(), CheckAllResult::Checked);
        EXPECT_EQ(LastCheckTally().batch, before + 1);
        // What its timer would see on its next tick.
        notices.Poll();
        std::vector<std::string> now = std::move(shown_);
        shown_.clear();
        return now;
    }

    TestClock clock_;
    std::unique_ptr<QDialog> window_;
    std::vector<std::string> shown_;
    RecordedMessages messages_;
};

TEST_F(DesktopNoticesTest, ACheckThatEndsIsToldUnlessTheUserSeesTheWindowOrTurnedThemOff) {
    const uint64_t before = LastCheckTally().batch;
    ASSERT_EQ(CheckAllProxies(), CheckAllResult::Checked);
    // What ended before the notices began is not news.
    DesktopNotices notices(*window_, [this](const QString& title, const QString& text) {
        EXPECT_EQ(title, "Quillon");
        shown_.push_back(text.toStdString());
    });
    EXPECT_EQ(LastCheckTally().batch, before + 1);
    notices.Poll();
    EXPECT_TRUE(shown_.empty());

    // The notices' own timer finds the check's end.
    const std::vector<std::string> told = {"The proxy was checked: it does not work."};
    ASSERT_EQ(CheckAllProxies(), CheckAllResult::Checked);
    EXPECT_TRUE(WaitUntil(
        [&] {
            QApplication::processEvents();
            return !shown_.empty();
        },
        5s));
    EXPECT_EQ(shown_, told);
    shown_.clear();
    // Within the minute: nothing; a minute later: told again.
    clock_.now += 30000;
    EXPECT_TRUE(CheckAndSee(notices).empty());
    clock_.now += 30000;
    EXPECT_EQ(CheckAndSee(notices), told);

    // In front of the user: the status list says it.
    clock_.now += 60000;
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(WaitUntil(
        [&] {
            QApplication::processEvents();
            return window_->isActiveWindow();
        },
        5s));
    EXPECT_TRUE(CheckAndSee(notices).empty());
    window_->hide();

    Notifications = 0;
    EXPECT_TRUE(CheckAndSee(notices).empty());
    Notifications = 1;
    EXPECT_EQ(CheckAndSee(notices), told);
}

// The relay itself, with a list that has no proxy: the browser's answer is told once its timer
// sees it.
TEST_F(DesktopNoticesTest, ABrowserThatNoProxyCouldTakeIsTold) {
    TempDir folder;
    WriteListFile(folder.File(kProxyFileName), {});
    ScopedProgramDir inFolder(folder.path());
    PortNo = FreePort();
    StartupCheck = 0;
    DesktopNotices notices(
        *window_, [this](const QString&, const QString& text) { shown_.push_back(text.toStdString()); });
    ASSERT_TRUE(StartServerThread());
    ASSERT_TRUE(WaitForPort("127.0.0.1", PortNo, 10s));
    net::Socket browser = ConnectTo("127.0.0.1", PortNo);
    ASSERT_TRUE(SendText(browser, "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_NE(ReadUntilClosed(browser, 5s).find("503"), std::string::npos);
    EXPECT_TRUE(WaitUntil(
        [&] {
            QApplication::processEvents();
            return !shown_.empty();
        },
        5s));
    EXPECT_EQ(shown_, std::vector<std::string>{
                          "A browser got no proxy: no proxies in the list: import a list or add a proxy"});
}

}  // namespace
