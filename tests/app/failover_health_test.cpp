// The relay, live health and the re-check together, in one process as tessel runs them: a proxy
// that keeps failing browser connections is marked not working and left alone, and a re-check
// that finds it working again brings it back into use.
#include <gtest/gtest.h>

#include <memory>

#include "app/lifecycle.h"
#include "checking/recheck.h"
#include "relay/listener.h"
#include "state/flags.h"
#include "state/proxy_health.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/dead_upstreams.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;

// A record marked working, as a check left it.
ProxyRecord Working(const char* address, int port, int32_t pingMs) {
    ProxyRecord record = MakeProxyRecord(address, port);
    CopyField(record.ipText, address);
    record.address = Loopback(address);
    record.responding = 1;
    record.anonymous = 1;
    record.pingMs = pingMs;
    return record;
}

class FailoverHealthTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        programFolder_ = new ScopedProgramDir(folder_->path());
        messages_ = new RecordedMessages;  // the missing PROXY.DAT is reported there
        StartupCheck = 0;
        AllowRemoteClients = 0;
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

    void SetUp() override {
        ConnectSelection = 0;
        ConnectOrder = 1;  // the first idle proxy of the list, so that the dead one is tried first
        AutoSort = 0;
        listPageOpen = true;  // the re-check keeps the list's order
        RelayTries = 3;
        RelayConnectTimeOut = 2;
        FirstByteTimeOut = 5;
        DemoteAfterFailures = 3;
        // The proxy test of the re-check, against the origin as its anonymity page.
        TimeOut = 5;
        AnonymityTestVia = 0;
        AnonTextURL.Set(origin_.Url("anon"));
        AnonTestSignature.Set("client: ");
        OverrideHost = 1;
        OverrideLocalHost.Set("quillon-test-desk");
        OverrideIP = 1;
        OverrideLocalIP.Set("127.0.0.1");
        LocalAnonPort = FreePort();
        ClearProxyHealth();
    }
    void TearDown() override {
        listPageOpen = false;
        InstallProxyList({});
        ClearProxyHealth();
    }

    // A page through the relay: the origin's answer names the address the request came from,
    // which is the proxy's.
    std::string Page() {
        net::Socket browser = ConnectTo("127.0.0.1", PortNo);
        if (!browser || !SendText(browser, "GET " + origin_.Url("page") + " HTTP/1.0\r\n\r\n")) {
            return "(no connection)";
        }
        return ReadUntilClosed(browser, 10s);
    }

    HttpServer origin_{"127.0.0.5", EchoResponse};

    static TempDir* folder_;
    static ScopedProgramDir* programFolder_;
    static RecordedMessages* messages_;
};

TempDir* FailoverHealthTest::folder_ = nullptr;
ScopedProgramDir* FailoverHealthTest::programFolder_ = nullptr;
RecordedMessages* FailoverHealthTest::messages_ = nullptr;

TEST_F(FailoverHealthTest, AProxyDemotedByItsFailuresIsSkippedAndComesBackAfterARecheckThatPasses) {
    auto dead = std::make_unique<DeadUpstream>(DeadKind::Refuses, "127.0.0.3");
    ASSERT_EQ(dead->problem(), "");
    const int deadPort = dead->port();
    Tinyproxy working(TinyproxyOptions{.listen = "127.0.0.2", .bind = "127.0.0.2"});
    const ProxyRecord first = Working("127.0.0.3", deadPort, 10);
    InstallProxyList({first, Working("127.0.0.2", working.port(), 50)});

    // Each page comes through the working proxy after the dead one refused; the third refusal in
    // a row marks it not working.
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const std::string page = Page();
        EXPECT_NE(page.find("\nclient: 127.0.0.2\n"), std::string::npos) << page;
        const HealthNote note = ProxyHealthNote(first.address, first.port);
        EXPECT_EQ(note.health.failures, i);
        EXPECT_EQ(note.reason, "refused");
        EXPECT_EQ(CopyProxyList()[0].responding, i < 3 ? 1 : 0);
    }
    EXPECT_TRUE(ProxyHealthNote(first.address, first.port).health.demoted);

    // From then on the selection leaves it alone: the page costs it no further failure.
    std::string page = Page();
    EXPECT_NE(page.find("\nclient: 127.0.0.2\n"), std::string::npos) << page;
    EXPECT_EQ(ProxyHealthNote(first.address, first.port).health.failures, 3);

    // The proxy comes back to life on its port; the re-check's round finds it working.
    dead.reset();
    Tinyproxy revived(TinyproxyOptions{.listen = "127.0.0.3", .bind = "127.0.0.3", .port = deadPort});
    const RecheckOutcome outcome = RunRecheckRound();
    EXPECT_FALSE(outcome.skipped);
    EXPECT_GE(outcome.working, 1);
    EXPECT_EQ(CopyProxyList()[0].responding, 1);
    EXPECT_EQ(ProxyHealthNote(first.address, first.port).health.failures, 0);

    // And the relay uses it again, first in the list as it is.
    page = Page();
    EXPECT_NE(page.find("\nclient: 127.0.0.3\n"), std::string::npos) << page;
}

}  // namespace
