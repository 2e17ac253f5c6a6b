// A first run, with no PROXY.DAT yet, under a real server thread: no message, and one status line
// that says how to get proxies, until the list holds one or the relay's own line about the empty
// list takes its place.
#include "app/first_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/lifecycle.h"
#include "relay/listener.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/settings.h"
#include "support/echo_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The relay's line once it answered a browser while the list was empty.
constexpr const char* kRelayEmptyListLine = "no proxies in the list: import a list or add a proxy";

std::vector<std::string> Lines() {
    static std::vector<std::string> lines;  // CopyTo leaves it alone when nothing changed
    ActivityTable::CopyTo(lines);
    return lines;
}

long Count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

ProxyRecord Working(int port) {
    ProxyRecord record = MakeProxyRecord("127.0.0.1", port);
    record.address = Loopback("127.0.0.1");
    record.responding = 1;
    record.anonymous = 1;
    return record;
}

class FirstRunTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        programFolder_ = new ScopedProgramDir(folder_->path());
        messages_ = new RecordedMessages;
        StartupCheck = 0;
        PortNo = FreePort();
        ASSERT_TRUE(StartServerThread());
        ASSERT_TRUE(WaitUntil([] { return ListeningPort() == PortNo; }, 10s));
    }
    static void TearDownTestSuite() {
        quitFlag = true;
        CloseListener();
        EXPECT_TRUE(WaitUntil([] { return !ServerThreadRunning(); }, 5s));
        quitFlag = false;
        delete messages_;
        delete programFolder_;
        delete folder_;
    }
    void TearDown() override { InstallProxyList({}); }

    static TempDir* folder_;
    static ScopedProgramDir* programFolder_;
    static RecordedMessages* messages_;
};

TempDir* FirstRunTest::folder_ = nullptr;
ScopedProgramDir* FirstRunTest::programFolder_ = nullptr;
RecordedMessages* FirstRunTest::messages_ = nullptr;

TEST_F(FirstRunTest, NoMessageAndOneLineThatLeavesWithTheFirstProxy) {
    EXPECT_TRUE(FirstRun());
    EXPECT_TRUE(messages_->Texts().empty());
    FirstRunLine line;
    line.Refresh(FirstRun());
    line.Refresh(FirstRun());
    EXPECT_EQ(Lines(), std::vector<std::string>{kFirstRunLine});

    InstallProxyList({Working(FreePort())});
    line.Refresh(FirstRun());
    EXPECT_TRUE(Lines().empty());
    // Gone for good: a list emptied later is the user's doing, not a first run.
    InstallProxyList({});
    line.Refresh(FirstRun());
    EXPECT_TRUE(Lines().empty());
}

TEST_F(FirstRunTest, GivesWayToTheRelaysLineAfterABrowserWasAnswered) {
    FirstRunLine line;
    line.Refresh(FirstRun());
    ASSERT_EQ(Lines(), std::vector<std::string>{kFirstRunLine});

    net::Socket browser = ConnectTo("127.0.0.1", PortNo);
    ASSERT_TRUE(SendText(browser, "GET http://example.invalid/ HTTP/1.1\r\nHost: example.invalid\r\n\r\n"));
    const std::string answer = ReadUntilClosed(browser, 10s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_NE(answer.find("the proxy list is empty"), std::string::npos) << answer;
    ASSERT_TRUE(WaitUntil([] { return ActivityTable::Shows(kRelayEmptyListLine); }, 10s));

    // One line says it, not two.
    line.Refresh(FirstRun());
    EXPECT_EQ(Lines(), std::vector<std::string>{kRelayEmptyListLine});

    // The relay's line goes once a proxy takes a browser; the first run's does not come back.
    EchoServer upstream;
    InstallProxyList({Working(upstream.port())});
    net::Socket served = ConnectTo("127.0.0.1", PortNo);
    ASSERT_TRUE(SendText(served, "hello"));
    EXPECT_EQ(ReadExactly(served, 5, 10s), "hello");
    InstallProxyList({});
    line.Refresh(FirstRun());
    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(Count(lines, kFirstRunLine), 0) << testing::PrintToString(lines);
    EXPECT_EQ(Count(lines, kRelayEmptyListLine), 0) << testing::PrintToString(lines);
}

}  // namespace
