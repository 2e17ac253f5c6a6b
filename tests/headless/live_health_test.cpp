// What the terminal shows of live health: the line for a demoted proxy, and the "why" column of
// --check, which falls back on live health's last reason where the check has none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/check_command.h"
#include "headless/demotion_notice.h"
#include "state/proxy_health.h"
#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"

namespace {

class LiveHealthFacesTest : public testing::Test {
protected:
    void SetUp() override {
        DemoteAfterFailures = 3;
        ClearProxyHealth();
    }
    void TearDown() override {
        SetDemotionHook(nullptr);
        ClearProxyHealth();
        InstallProxyList({});
    }

    static ProxyRecord Record(const char* address, int port, bool responding) {
        ProxyRecord record = MakeProxyRecord(address, port);
        record.address = Loopback(address);
        record.responding = responding;
        return record;
    }
};

TEST_F(LiveHealthFacesTest, ADemotionIsOneMessageLineThatNamesTheProxyAndWhy) {
    RecordedMessages messages;
    ShowDemotionsAsMessages();
    const ProxyRecord proxy = Record("127.0.0.2", 3128, true);
    InstallProxyList({proxy});
    NoteProxyFailure(proxy.address, proxy.port, "refused");
    NoteProxyFailure(proxy.address, proxy.port, "refused");
    EXPECT_TRUE(messages.Messages().empty());
    NoteProxyFailure(proxy.address, proxy.port, "no answer to connect within 5 s");
    NoteProxyFailure(proxy.address, proxy.port, "refused");

    const std::vector<RecordedMessage> shown = messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Quillon");
    EXPECT_EQ(shown[0].icon, MessageIcon::Warning);
    EXPECT_FALSE(shown[0].wait) << "the relay thread that demoted it must not wait for anyone";
    EXPECT_EQ(shown[0].text,
              "127.0.0.2:3128 stopped working (3 failures in a row, the last: no answer to connect within "
              "5 s); it is skipped until a test finds it working again");
    EXPECT_EQ(shown[0].text.find('\n'), std::string::npos);

    ProxyDemotion odd{"bad\nhost", 80, 1, "refused"};
    EXPECT_EQ(DemotionNoticeText(odd),
              "bad?host:80 stopped working (1 failure in a row, the last: refused); it is skipped until a "
              "test finds it working again");
}

TEST_F(LiveHealthFacesTest, TheWhyColumnTakesTheChecksReasonElseLiveHealths) {
    const std::vector<ProxyRecord> records = {
        Record("127.0.0.2", 3128, true),   // works, though one failure is noted
        Record("127.0.0.3", 3128, false),  // the check says why
        Record("127.0.0.4", 3128, false),  // only live health says why
        Record("127.0.0.5", 3128, false),  // nobody says why
    };
    InstallProxyList(records);
    NoteProxyFailure(records[0].address, 3128, "refused");
    NoteProxyFailure(records[1].address, 3128, "refused");
    NoteProxyFailure(records[2].address, 3128, "answered CONNECT with 403");
    const std::vector<FailureNote> checkNotes = {{"127.0.0.3", 3128, TestFailure::TimedOut}};
    EXPECT_EQ(FailureReasons(checkNotes, records.data(), static_cast<int>(records.size())),
              std::vector<std::string>({"", "timed out", "answered CONNECT with 403", ""}));
}

}  // namespace
