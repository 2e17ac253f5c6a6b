// The check-all batch: its admission rule, duplicate pass and progress text as tables, and whole
// batches against stand-in proxies that count how many tests reach them at once.
#include "checking/check_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "checking/local_identity.h"
#include "checking/proxy_tester.h"
#include "net/socket.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"

namespace {

using namespace std::chrono_literals;

// Records in the states the admission loop tells apart: 'n' not yet started, 'r' running
// (admitted), 't' tested.
std::vector<ProxyRecord> RecordsInStates(const std::string& states) {
    std::vector<ProxyRecord> records;
    for (char state : states) {
        ProxyRecord record = MakeProxyRecord("127.0.0.2", 8080);
        record.inUse = state == 'r' ? 1 : 0;
        record.tested = state == 't' ? 1 : 0;
        records.push_back(record);
    }
    return records;
}

TEST(AdmissionTest, StartsTheFirstMaxThreadsPlusOneUntestedRecords) {
    struct Case {
        const char* states;
        int32_t first;
        int32_t maxThreads;
        int failAt;  // the start that finds no thread, -1 for none
        std::vector<int32_t> started;
    };
    for (const Case& c : {
             Case{"nnnnn", 0, 2, -1, {0, 1, 2}},
             Case{"rrnnn", 0, 2, -1, {2}},         // running tests take their places
             Case{"rrrnn", 0, 2, -1, {}},          // all places taken
             Case{"tntnnn", 0, 2, -1, {1, 3, 4}},  // ended tests take none
             Case{"ttnnnn", 2, 2, -1, {2, 3, 4}},
             Case{"nnn", 0, 0, -1, {0}},
             Case{"nnn", 0, -3, -1, {0}},  // a broken setting still lets the batch go on
             Case{"nnnnn", 0, 2, 1, {0, 1, 2}},
             Case{"", 0, 2, -1, {}},
         }) {
        std::vector<ProxyRecord> records = RecordsInStates(c.states);
        std::vector<int32_t> started;
        int failed = AdmitTests(records.data(), static_cast<int32_t>(records.size()), c.first, c.maxThreads,
                                [&](int32_t index) {
                                    started.push_back(index);
                                    return index != c.failAt;
                                });
        EXPECT_EQ(started, c.started) << c.states;
        EXPECT_EQ(failed, c.failAt >= 0 ? 1 : 0) << c.states;
        for (int32_t index : started) {
            if (index == c.failAt) {
                // No thread: the record must not stay admitted, or the batch would wait for ever.
                EXPECT_EQ(records[index].tested, 1) << c.states;
                EXPECT_EQ(records[index].inUse, 0) << c.states;
                EXPECT_FALSE(records[index].responding) << c.states;
                EXPECT_EQ(records[index].pingMs, kNoAnswerMs) << c.states;
            } else {
                EXPECT_EQ(records[index].inUse, 1) << c.states;
            }
        }
    }
}

TEST(AdmissionTest, FirstUntestedAndProgressText) {
    std::vector<ProxyRecord> records = RecordsInStates("ttrtn");
    EXPECT_EQ(FirstUntested(records.data(), 5, 0), 2);
    EXPECT_EQ(FirstUntested(records.data(), 5, 3), 4);
    records = RecordsInStates("tt");
    EXPECT_EQ(FirstUntested(records.data(), 2, 0), 2);
    EXPECT_EQ(ProgressText(3, 10), "testing remote proxies (3/10)");
    EXPECT_EQ(ProgressText(0, 0), "testing remote proxies (0/0)");
}

TEST(DuplicatePassTest, OnlyTheFirstRespondingRecordOfAnEndpointKeepsIt) {
    struct Row {
        const char* address;
        int port;
        bool respondingBefore, respondingAfter;
    };
    const std::vector<Row> rows = {
        {"10.0.0.1", 80, false, false},                                // not responding: takes no place
        {"10.0.0.1", 80, true, true},                                  // first responding one of the endpoint
        {"10.0.0.1", 80, true, false},  {"10.0.0.1", 81, true, true},  // same address, other port
        {"10.0.0.2", 80, true, true},   {"10.0.0.1", 80, true, false},
    };
    std::vector<ProxyRecord> records;
    for (const Row& row : rows) {
        ProxyRecord record = MakeProxyRecord(row.address, row.port);
        record.address = net::ParseAddress(row.address);
        record.responding = row.respondingBefore;
        record.anonymous = 1;
        record.pingMs = 77;
        records.push_back(record);
    }
    DemoteDuplicates(records.data(), static_cast<int32_t>(records.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(records[i].responding, rows[i].respondingAfter) << "row " << i;
        EXPECT_EQ(records[i].anonymous, 1) << "row " << i;
        EXPECT_EQ(records[i].pingMs, 77) << "row " << i;
    }
}

// A stand-in proxy that answers the echo-page request with the signature after `holdMs`, and
// counts the tests that reach any of its kind at the same time.
class CountingProxy {
public:
    struct Counters {
        std::atomic<int> open{0};
        std::atomic<int> peak{0};
        std::atomic<int> served{0};
    };

    CountingProxy(Counters& counters, int holdMs)
        : server_("127.0.0.2",
                  [&counters, holdMs](net::Socket& connection, const std::atomic<bool>& stopping) {
                      ReadRequestHead(connection, 2000);
                      int now = ++counters.open;
                      int peak = counters.peak;
                      while (now > peak && !counters.peak.compare_exchange_weak(peak, now)) {
                      }
                      SleepUnlessStopping(holdMs, stopping);
                      --counters.open;
                      ++counters.served;
                      std::string reply = "HTTP/1.0 200 OK\r\n\r\nclient: 203.0.113.1\n";
                      net::SendAll(connection, reply.data(), reply.size());
                  }) {}

    int port() const { return server_.port(); }

private:
    ScriptedServer server_;
};

class CheckAllTest : public ::testing::Test {
protected:
    void SetUp() override {
        TimeOut = 1;
        MaxThreads = 2;
        AnonymityTestVia = 0;
        AnonTextURL.Set("http://echo.test/anon");
        AnonTestSignature.Set("client: ");
        OverrideHost = 1;
        OverrideLocalHost.Set("quillon-test-desk");
        OverrideIP = 1;
        OverrideLocalIP.Set("127.0.0.1");
        LocalAnonPort = FreePort();
        quitFlag = false;
        listPageOpen = false;
    }
    void TearDown() override {
        quitFlag = false;
        listPageOpen = false;
        InstallProxyList({});
    }

    // Runs a batch on a thread of its own, as its starters do.
    static std::thread StartBatch(CheckAllResult& result) {
        return std::thread([&result] { result = CheckAllProxies(); });
    }

    RecordedMessages messages;
};

TEST_F(CheckAllTest, RunsAtMostMaxThreadsPlusOneTestsAndDemotesDuplicates) {
    CountingProxy::Counters counters;
    std::vector<std::unique_ptr<CountingProxy>> proxies;
    std::vector<ProxyRecord> list;
    for (int i = 0; i < 8; ++i) {
        proxies.push_back(std::make_unique<CountingProxy>(counters, 400));
        list.push_back(MakeProxyRecord("127.0.0.2", proxies.back()->port()));
    }
    list.push_back(MakeProxyRecord("127.0.0.2", proxies[0]->port()));  // the first proxy again
    list.push_back(MakeProxyRecord("127.0.0.2", 9));                   // never tried
    list[9].responding = 1;
    InstallProxyList(list);
    listPageOpen = true;  // no sort: the list keeps its order, so the duplicate pass shows

    CheckAllResult result = CheckAllResult::AlreadyRunning;
    std::thread batch = StartBatch(result);
    // The progress line, as the front ends see it.
    std::vector<std::string> shown;
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::vector<std::string> lines;
            if (ActivityTable::CopyTo(lines) && !lines.empty() &&
                (shown.empty() || shown.back() != lines[0])) {
                shown.push_back(lines[0]);
            }
            return !testingInProgress && counters.served >= 9;
        },
        10s));
    batch.join();

    EXPECT_EQ(result, CheckAllResult::Checked);
    EXPECT_EQ(counters.peak, 3);
    std::vector<ProxyRecord> after = CopyProxyList();
    ASSERT_EQ(after.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(after[i].tested, 1) << i;
        EXPECT_EQ(after[i].inUse, 0) << i;
        EXPECT_EQ(after[i].responding, i < 8) << i;
    }
    EXPECT_EQ(after[8].anonymous, 1) << "the duplicate keeps everything but its responding flag";
    EXPECT_EQ(after[9].pingMs, kNoAnswerMs);

    std::regex progress(R"(testing remote proxies \((\d+)/10\))");
    int last = -1;
    for (const std::string& line : shown) {
        std::smatch match;
        if (line == kWaitingOnlineText) {
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, match, progress)) << line;
        int first = std::stoi(match[1]);
        EXPECT_GE(first, last) << "the progress never goes back";
        last = first;
    }
    EXPECT_GE(last, 0) << "a progress line was shown";
    std::vector<std::string> lines;
    ActivityTable::CopyTo(lines);
    EXPECT_TRUE(lines.empty()) << "the batch gave its activity line back";
}

TEST_F(CheckAllTest, SortsTheCheckedList) {
    CountingProxy::Counters counters;
    CountingProxy slow(counters, 200);
    CountingProxy fast(counters, 0);
    InstallProxyList({MakeProxyRecord("127.0.0.2", FreePort("127.0.0.2")),
                      MakeProxyRecord("127.0.0.2", slow.port()), MakeProxyRecord("127.0.0.2", fast.port())});
    EXPECT_EQ(CheckAllProxies(), CheckAllResult::Checked);
    std::vector<ProxyRecord> after = CopyProxyList();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(after[0].responding);
    EXPECT_TRUE(after[1].responding);
    EXPECT_FALSE(after[2].responding);
    EXPECT_FALSE(testingInProgress);
}

TEST_F(CheckAllTest, StartedOnAThreadOfItsOwn) {
    // As the server thread starts the start-up check: without waiting for it.
    CountingProxy::Counters counters;
    CountingProxy proxy(counters, 300);
    InstallProxyList({MakeProxyRecord("127.0.0.2", proxy.port())});
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartCheckAllProxies());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(WaitUntil([] { return CopyProxyList()[0].tested == 1; }, 5s));
    ASSERT_TRUE(WaitUntil([] { return !testingInProgress; }, 5s));
    EXPECT_TRUE(CopyProxyList()[0].responding);
}

TEST_F(CheckAllTest, WaitsOnlineUntilQuitting) {
    OverrideIP = 0;
    OverrideLocalHost.Set("bad host!");  // never resolves, and asks no server
    ProxyRecord record = MakeProxyRecord("127.0.0.2", 8080);
    record.responding = 1;
    InstallProxyList({record});
    CheckAllResult result = CheckAllResult::Checked;
    std::thread batch = StartBatch(result);
    ASSERT_TRUE(WaitUntil(
        [] {
            std::vector<std::string> lines;
            return ActivityTable::CopyTo(lines) && lines == std::vector<std::string>{kWaitingOnlineText};
        },
        2s));
    EXPECT_TRUE(testingInProgress);
    quitFlag = true;
    batch.join();
    EXPECT_EQ(result, CheckAllResult::Interrupted);
    EXPECT_TRUE(CopyProxyList()[0].responding) << "nothing was reset";
    EXPECT_FALSE(testingInProgress);
}

TEST_F(CheckAllTest, EmptyListIsCheckedAtOnce) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckAllProxies(), CheckAllResult::Checked);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(testingInProgress);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(CheckAllTest, SecondBatchIsRefusedWithoutDisturbingTheFirst) {
    SilentServer silent("127.0.0.6");
    InstallProxyList({MakeProxyRecord("127.0.0.6", silent.port())});
    CheckAllResult first = CheckAllResult::AlreadyRunning;
    std::thread batch = StartBatch(first);
    ASSERT_TRUE(WaitUntil([&] { return silent.Accepted() == 1; }, 5s));

    EXPECT_EQ(CheckAllProxies(), CheckAllResult::AlreadyRunning);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].caption, "Quillon");
    EXPECT_EQ(messages.Messages()[0].icon, MessageIcon::Error);
    EXPECT_EQ(messages.Messages()[0].text, "Testing is already in progress!");

    batch.join();
    EXPECT_EQ(first, CheckAllResult::Checked);
    EXPECT_EQ(CopyProxyList()[0].tested, 1);
}

TEST_F(CheckAllTest, QuittingStopsAdmittingAndWaitsForTheRunningTests) {
    TimeOut = 5;
    SilentServer silent("127.0.0.6");
    std::vector<ProxyRecord> list;
    for (int i = 0; i < 6; ++i) {
        list.push_back(MakeProxyRecord("127.0.0.6", silent.port()));
    }
    InstallProxyList(list);
    listPageOpen = true;
    CheckAllResult result = CheckAllResult::Checked;
    std::thread batch = StartBatch(result);
    ASSERT_TRUE(WaitUntil([&] { return silent.Accepted() == 3; }, 5s));
    auto quitAt = std::chrono::steady_clock::now();
    quitFlag = true;
    batch.join();
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 2s) << "running tests end on the quit flag";

    EXPECT_EQ(result, CheckAllResult::Interrupted);
    std::vector<ProxyRecord> after = CopyProxyList();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(after[i].tested, i < 3) << i;
        EXPECT_EQ(after[i].inUse, 0) << i;
        EXPECT_FALSE(after[i].responding) << i;
    }
    EXPECT_FALSE(testingInProgress);
}

TEST_F(CheckAllTest, ListenerThatCannotStartTestsNothing) {
    AnonymityTestVia = 1;
    net::Socket other = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(other, Loopback("127.0.0.1"), LocalAnonPort));
    ProxyRecord record = MakeProxyRecord("127.0.0.2", 8080);
    record.responding = 1;
    record.anonymous = 1;
    record.tested = 1;
    record.inUse = 2;
    InstallProxyList({record});

    EXPECT_EQ(CheckAllProxies(), CheckAllResult::ListenerFailed);
    ProxyRecord after = CopyProxyList()[0];
    EXPECT_TRUE(after.responding);
    EXPECT_TRUE(after.anonymous);
    EXPECT_EQ(after.inUse, 2);
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_NE(messages.Texts()[0].find("Resource conflict"), std::string::npos);
    EXPECT_FALSE(testingInProgress);
}

}  // namespace
