// Single tests of list records against a real tinyproxy and stand-ins: the verdict goes back to
// the record even when the list changed meanwhile, the list lock is free while the test waits,
// and "Force to be valid" tests in mode 3 and leaves the test mode as it was.
#include "listing/single_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "checking/check_all.h"
#include "checking/connect_back.h"
#include "checking/local_identity.h"
#include "checking/proxy_tester.h"
#include "listing/list_edit.h"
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

class SingleTestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        echo_ = new HttpServer("127.0.0.5", EchoResponse);
        TinyproxyOptions options;
        options.listen = "127.0.0.2";
        options.bind = "127.0.0.2";
        tinyproxy_ = new Tinyproxy(options);
    }
    static void TearDownTestSuite() {
        delete tinyproxy_;
        delete echo_;
    }
    void SetUp() override {
        TimeOut = 3;
        AnonymityTestVia = 0;
        AnonTextURL.Set(echo_->Url("anon"));
        AnonTestSignature.Set("client: ");
        OverrideHost = 1;
        OverrideLocalHost.Set("quillon-test-desk");
        OverrideIP = 1;
        OverrideLocalIP.Set("127.0.0.1");
    }
    void TearDown() override {
        testingInProgress = false;
        InstallProxyList({});
        EXPECT_TRUE(WaitUntil([] { return ConnectBackReadersRunning() == 0; }, 5s));
    }

    static HttpServer* echo_;
    static Tinyproxy* tinyproxy_;
    RecordedMessages messages_;
};

HttpServer* SingleTestTest::echo_;
Tinyproxy* SingleTestTest::tinyproxy_;

TEST_F(SingleTestTest, TestsTheRecordAndWritesTheVerdictBack) {
    ProxyRecord record = MakeProxyRecord("127.0.0.2", tinyproxy_->port());
    record.inUse = 2;  // the relay's open connections: not the test's to change
    InstallProxyList({MakeProxyRecord("other.example", 1), record});
    SingleTestOutcome outcome = TestProxyAt(1);
    EXPECT_EQ(outcome.status, ListStatus::Done);
    EXPECT_EQ(outcome.failure, TestFailure::None);
    ProxyRecord tested = CopyProxyList()[1];
    EXPECT_TRUE(tested.responding && tested.anonymous && tested.tested);
    EXPECT_EQ(std::string(tested.ipText), "127.0.0.2");
    EXPECT_LT(tested.pingMs, kNoAnswerMs);
    EXPECT_EQ(tested.inUse, 2);
    EXPECT_TRUE(messages_.Texts().empty());

    EXPECT_EQ(TestProxyAt(-1).status, ListStatus::NoSelection);
    EXPECT_EQ(TestProxyAt(2).status, ListStatus::NoSelection);
    InstallProxyList({});
    EXPECT_EQ(TestProxyAt(0).status, ListStatus::EmptyList);
}

// A proxy that live health demoted is back once the list page's test finds it working: in use,
// and its failures forgotten.
TEST_F(SingleTestTest, AWorkingVerdictBringsADemotedProxyBack) {
    ProxyRecord record = MakeProxyRecord("127.0.0.2", tinyproxy_->port());
    record.address = Loopback("127.0.0.2");
    record.responding = 1;
    record.anonymous = 1;
    InstallProxyList({record});
    DemoteAfterFailures = 3;
    for (int i = 0; i < 3; ++i) {
        NoteProxyFailure(record.address, record.port, "refused");
    }
    ASSERT_TRUE(ProxyHealthNote(record.address, record.port).health.demoted);
    ASSERT_EQ(CopyProxyList()[0].responding, 0);
    EXPECT_EQ(TestProxyAt(0).status, ListStatus::Done);
    EXPECT_EQ(CopyProxyList()[0].responding, 1);
    EXPECT_EQ(ProxyHealthNote(record.address, record.port).health.failures, 0);
    EXPECT_FALSE(ProxyHealthNote(record.address, record.port).health.demoted);
    ClearProxyHealth();
}

// A stand-in proxy that answers only once it could delete the list's first record, which needs
// the list lock: a test that held the lock meanwhile would get no answer before its deadline.
TEST_F(SingleTestTest, TheListLockIsFreeWhileTheProxyIsWaitedFor) {
    std::atomic<bool> deleted{false};
    ScriptedServer standIn("127.0.0.8", [&](net::Socket& connection, const std::atomic<bool>& stopping) {
        ReadRequestHead(connection, 2000);
        auto deletion = std::async(std::launch::async, [] { return DeleteRows({0}, 1).status; });
        while (!stopping && deletion.wait_for(10ms) != std::future_status::ready) {
        }
        deleted = !stopping && deletion.get() == ListStatus::Done;
        const std::string reply = "HTTP/1.0 200 OK\r\n\r\nclient: 203.0.113.1\n";
        net::SendAll(connection, reply.data(), reply.size());
    });
    InstallProxyList({MakeProxyRecord("first.example", 1), MakeProxyRecord("127.0.0.8", standIn.port())});
    SingleTestOutcome outcome = TestProxyAt(1);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(outcome.status, ListStatus::Done);
    // The record moved up to row 0 meanwhile; the verdict found it there by host and port.
    std::vector<ProxyRecord> list = CopyProxyList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].responding);
}

TEST_F(SingleTestTest, ForceToBeValid) {
    struct Case {
        const char* name;
        ProxyRecord record;
        ListStatus status;
        bool responding;
        TestFailure failure;
    };
    ProxyRecord working = MakeProxyRecord("127.0.0.2", tinyproxy_->port());
    working.responding = 1;
    working.anonymous = 1;
    working.pingMs = 70;
    const std::size_t pageRequests = echo_->Requests().size();
    ProxyRecord disabled = MakeProxyRecord("127.0.0.2", tinyproxy_->port());
    disabled.enabled = 0;
    disabled.inUse = 4;
    for (const Case& c : {
             Case{"a real proxy that did not respond", disabled, ListStatus::Done, true, TestFailure::None},
             Case{"a host that does not resolve", MakeProxyRecord("bad host!", 8080), ListStatus::Done, false,
                  TestFailure::NameNotResolved},
             Case{"a port below 10", MakeProxyRecord("127.0.0.2", 9), ListStatus::Done, false,
                  TestFailure::PortTooLow},
             Case{"a responding proxy", working, ListStatus::Unchanged, true, TestFailure::None},
         }) {
        for (int mode : {0, 1}) {
            AnonymityTestVia = mode;
            InstallProxyList({c.record});
            SingleTestOutcome outcome = ForceValidAt(0);
            EXPECT_EQ(outcome.status, c.status) << c.name;
            EXPECT_EQ(outcome.failure, c.failure) << c.name;
            EXPECT_EQ(AnonymityTestVia, mode) << c.name << ": the test mode is put back";
            EXPECT_FALSE(testingInProgress) << c.name;
            ProxyRecord after = CopyProxyList()[0];
            EXPECT_EQ(after.responding, c.responding) << c.name;
            if (c.status == ListStatus::Unchanged) {
                EXPECT_EQ(std::memcmp(&after, &c.record, sizeof after), 0) << c.name;
                continue;
            }
            EXPECT_FALSE(after.anonymous) << c.name;
            EXPECT_TRUE(after.enabled) << c.name;
            EXPECT_EQ(after.inUse, 0) << c.name;
            EXPECT_EQ(after.pingMs, kNoAnswerMs) << c.name << ": nothing was sent";
        }
    }
    EXPECT_EQ(echo_->Requests().size(), pageRequests) << "mode 3 fetches nothing";
    EXPECT_TRUE(messages_.Texts().empty()) << ::testing::PrintToString(messages_.Texts());
}

// A test that the user gave up on runs to its end, and the record keeps what it had: the
// verdict of a normal test and the reset of "Force to be valid" are both dropped.
TEST_F(SingleTestTest, ACancelledTestChangesNothing) {
    ProxyRecord record = MakeProxyRecord("127.0.0.2", tinyproxy_->port());
    record.enabled = 0;
    record.inUse = 3;
    const std::atomic<bool> cancelled{true};
    for (bool force : {false, true}) {
        InstallProxyList({record});
        const SingleTestOutcome outcome = force ? ForceValidAt(0, &cancelled) : TestProxyAt(0, &cancelled);
        EXPECT_EQ(outcome.status, ListStatus::Unchanged) << force;
        EXPECT_EQ(std::memcmp(&CopyProxyList()[0], &record, sizeof record), 0) << force;
        EXPECT_EQ(AnonymityTestVia, 0);
        EXPECT_FALSE(testingInProgress);
    }
}

TEST_F(SingleTestTest, RefusedWhileABatchRunsAndTheBatchKeepsItsFlag) {
    const ProxyRecord record = MakeProxyRecord("127.0.0.2", tinyproxy_->port());
    InstallProxyList({record});
    testingInProgress = true;
    EXPECT_EQ(TestProxyAt(0).status, ListStatus::Busy);
    EXPECT_EQ(ForceValidAt(0).status, ListStatus::Busy);
    EXPECT_TRUE(testingInProgress) << "the refusal must not end the batch's flag";
    EXPECT_EQ(std::memcmp(&CopyProxyList()[0], &record, sizeof record), 0);
}

}  // namespace
