// The check-all batch: its admission rule, duplicate pass and progress text as tables, and whole
// batches against stand-in proxies that count how many tests reach them at once.
#include "checking/check_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "checking/local_identity.h"
#include "checking/proxy_tester.h"
#include "net/socket.h"
#include "state/activity_table.h"
#include "state/allocation.h"
#include "state/flags.h"
#include "state/ordering.h"
#include "state/proxy_health.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/socks_peers.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;

// A batch's test table: 'n' not yet started, 'r' running (admitted), 't' tested.
std::unique_ptr<std::atomic<TestState>[]> States(const std::string& states) {
    auto table = std::make_unique<std::atomic<TestState>[]>(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        table[i] = states[i] == 'r'   ? TestState::Running
                   : states[i] == 't' ? TestState::Ended
                                      : TestState::Waiting;
    }
    return table;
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
        auto states = States(c.states);
        std::vector<int32_t> started;
        int failed = AdmitTests(states.get(), static_cast<int32_t>(std::strlen(c.states)), c.first,
                                c.maxThreads, [&](int32_t index) {
                                    started.push_back(index);
                                    return index != c.failAt;
                                });
        EXPECT_EQ(started, c.started) << c.states;
        EXPECT_EQ(failed, c.failAt >= 0 ? 1 : 0) << c.states;
        for (int32_t index : started) {
            // No thread: the entry must not stay running, or the batch would wait for ever.
            EXPECT_EQ(states[index], index == c.failAt ? TestState::Ended : TestState::Running) << c.states;
        }
    }
}

TEST(AdmissionTest, FirstUntestedAndProgressText) {
    auto states = States("ttrtn");
    EXPECT_EQ(FirstUntested(states.get(), 5, 0), 2);
    EXPECT_EQ(FirstUntested(states.get(), 5, 3), 4);
    states = States("tt");
    EXPECT_EQ(FirstUntested(states.get(), 2, 0), 2);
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
        // Nothing listens there: the batch's straight look at the page gets nothing at once.
        AnonTextURL.Set("http://127.0.0.9:" + std::to_string(FreePort("127.0.0.9")) + "/anon");
        AnonTestSignature.Set("client: ");
        OverrideHost = 1;
        OverrideLocalHost.Set("quillon-test-desk");
        OverrideIP = 1;
        OverrideLocalIP.Set("127.0.0.1");
        LocalAnonPort = FreePort();
        quitFlag = false;
        listPageOpen = false;
        // No line of an earlier test's batch (its summary lingers) among this one's.
        ActivityTable::ClearBusyFlags();
        std::vector<std::string> drained;
        ActivityTable::CopyTo(drained);
    }
    void TearDown() override {
        quitFlag = false;
        listPageOpen = false;
        SetRouteProbeAddress(0);
        InstallProxyList({});
        ClearProxyAccess();
    }

    // Runs a batch on a thread of its own, as its starters do.
    static std::thread StartBatch(CheckAllResult& result) {
        return std::thread([&result] { result = CheckAllProxies(); });
    }

    RecordedMessages messages;
};

// A check of all proxies is a test of each: the proxies that live health demoted and that work
// are back, their failures forgotten; those that still fail stay owed a re-check.
TEST_F(CheckAllTest, ProxiesThatLiveHealthDemotedAreBackWhenTheCheckFindsThemWorking) {
    CountingProxy::Counters counters;
    CountingProxy proxy(counters, 0);
    ProxyRecord working = MakeProxyRecord("127.0.0.2", proxy.port());
    ProxyRecord dead = MakeProxyRecord("127.0.0.7", FreePort("127.0.0.7"));
    for (ProxyRecord* record : {&working, &dead}) {
        record->address = Loopback(record->host);
        record->responding = 1;
        record->anonymous = 1;
    }
    InstallProxyList({working, dead});
    DemoteAfterFailures = 3;
    ClearProxyHealth();
    for (int i = 0; i < 3; ++i) {
        NoteProxyFailure(working.address, working.port, "closed without a reply");
        NoteProxyFailure(dead.address, dead.port, "refused");
    }
    ASSERT_EQ(CheckAllProxies(), CheckAllResult::Checked);
    EXPECT_EQ(ProxyHealthNote(working.address, working.port).health.failures, 0);
    EXPECT_TRUE(ProxyHealthNote(dead.address, dead.port).health.demoted);
    std::vector<ProxyRecord> list = CopyProxyList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].port, working.port);
    EXPECT_EQ(list[0].responding, 1);
    ClearProxyHealth();
}

// The tally that a front end tells the user from: a batch that tested every record counts, with
// how many work; a refused one does not.
TEST_F(CheckAllTest, ABatchThatTestedEveryRecordIsTalliedWithTheProxiesThatWork) {
    CountingProxy::Counters counters;
    CountingProxy proxy(counters, 0);
    ProxyRecord working = MakeProxyRecord("127.0.0.2", proxy.port());
    ProxyRecord dead = MakeProxyRecord("127.0.0.7", FreePort("127.0.0.7"));
    ProxyRecord twin = working;
    for (ProxyRecord* record : {&working, &dead, &twin}) {
        record->address = Loopback(record->host);
    }
    InstallProxyList({working, dead, twin});
    const uint64_t before = LastCheckTally().batch;
    ASSERT_EQ(CheckAllProxies(), CheckAllResult::Checked);
    CheckTally tally = LastCheckTally();
    EXPECT_EQ(tally.batch, before + 1);
    EXPECT_EQ(tally.tested, 3);
    EXPECT_EQ(tally.working, 1) << "the second of two alike is demoted";

    testingInProgress = true;
    EXPECT_EQ(CheckAllProxies(), CheckAllResult::AlreadyRunning);
    testingInProgress = false;
    tally = LastCheckTally();
    EXPECT_EQ(tally.batch, before + 1);
    EXPECT_EQ(tally.working, 1);
}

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
        if (line == kWaitingOnlineText || line == "8 of 10 proxies work") {
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, match, progress)) << line;
        int first = std::stoi(match[1]);
        EXPECT_GE(first, last) << "the progress never goes back";
        last = first;
    }
    EXPECT_GE(last, 0) << "a progress line was shown";
    // How it ended stays until the next activity, and then the batch has no line left.
    EXPECT_TRUE(ActivityTable::Shows("8 of 10 proxies work"));
    ActivityTable::Release(ActivityTable::Acquire());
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
    // As the server thread starts the start-up check: without waiting for it. The proxy answers
    // only once the start has returned; a start that waited for the batch would see it time out.
    TimeOut = 30;
    std::atomic<bool> started{false};
    ScriptedServer proxy("127.0.0.2", [&started](net::Socket& connection, const std::atomic<bool>& stopping) {
        ReadRequestHead(connection, 30000);
        while (!started && !stopping) {
            std::this_thread::sleep_for(1ms);
        }
        std::string reply = "HTTP/1.0 200 OK\r\n\r\nclient: 203.0.113.1\n";
        net::SendAll(connection, reply.data(), reply.size());
    });
    InstallProxyList({MakeProxyRecord("127.0.0.2", proxy.port())});
    ASSERT_TRUE(StartCheckAllProxies());
    // Raised before the start returns: a browser the relay takes at once sees the check running.
    EXPECT_TRUE(testingInProgress);
    started = true;
    ASSERT_TRUE(WaitUntil([] { return CopyProxyList()[0].tested == 1; }, 30s));
    ASSERT_TRUE(WaitUntil([] { return !testingInProgress; }, 30s));
    EXPECT_TRUE(CopyProxyList()[0].responding);
}

TEST_F(CheckAllTest, WaitsOnlineUntilQuitting) {
    SetRouteProbeAddress(Loopback("127.0.0.2"));  // as offline: no route out of the machine
    OverrideIP = 0;
    OverrideLocalHost.Set("bad host!");  // never resolves, and asks no server
    TimeOut = 0;                         // bounds a single test's wait for the network, not the batch's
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
    OverrideLocalHost.Set("still bad!");  // seen only if the batch asks again
    EXPECT_TRUE(WaitUntil([] { return localHostName.Get() == "still bad!"; }, 5s));
    quitFlag = true;
    batch.join();
    EXPECT_EQ(result, CheckAllResult::Interrupted);
    EXPECT_TRUE(CopyProxyList()[0].responding) << "nothing was reset";
    EXPECT_FALSE(testingInProgress);
}

TEST_F(CheckAllTest, EmptyListIsChecked) {
    EXPECT_EQ(CheckAllProxies(), CheckAllResult::Checked);
    EXPECT_FALSE(testingInProgress);
    EXPECT_TRUE(messages.Texts().empty());
    std::vector<std::string> lines;
    ActivityTable::CopyTo(lines);
    EXPECT_TRUE(lines.empty()) << "the batch gave its activity line back";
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
    // Started on a thread, the refusal is said from there, and the first batch's flag stays up.
    ASSERT_TRUE(StartCheckAllProxies());
    ASSERT_TRUE(WaitUntil([&] { return messages.Messages().size() == 2; }, 5s));
    EXPECT_EQ(messages.Messages()[1].text, "Testing is already in progress!");
    EXPECT_TRUE(testingInProgress);

    batch.join();
    EXPECT_EQ(first, CheckAllResult::Checked);
    EXPECT_EQ(CopyProxyList()[0].tested, 1);
}

// Quitting stops the batch at once. A test cut short by it could only say "not responding", so
// every record whose test had not ended keeps the verdicts it had before the batch.
TEST_F(CheckAllTest, QuittingStopsTheBatchAndKeepsTheVerdictsOfUnfinishedTests) {
    TimeOut = 60;
    CountingProxy::Counters counters;
    CountingProxy quick(counters, 0);
    // Endpoints of their own, so that the duplicate pass leaves them alone.
    std::vector<std::unique_ptr<SilentServer>> silent;
    std::vector<ProxyRecord> list = {MakeProxyRecord("127.0.0.2", quick.port())};
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<SilentServer>("127.0.0.6"));
        ProxyRecord record = MakeProxyRecord("127.0.0.6", silent.back()->port());
        record.responding = 1;
        record.anonymous = 1;
        list.push_back(record);
    }
    InstallProxyList(list);
    listPageOpen = true;
    CheckAllResult result = CheckAllResult::Checked;
    std::thread batch = StartBatch(result);
    // The quick test has ended and freed its place: three silent tests are running.
    ASSERT_TRUE(WaitUntil(
        [&] {
            int tried = 0;
            for (const auto& server : silent) {
                tried += server->Accepted();
            }
            return tried == 3;
        },
        10s));
    ASSERT_TRUE(CopyProxyList()[0].tested);
    auto quitAt = std::chrono::steady_clock::now();
    quitFlag = true;
    batch.join();
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 10s) << "the batch does not wait for TimeOut";

    EXPECT_EQ(result, CheckAllResult::Interrupted);
    std::vector<ProxyRecord> after = CopyProxyList();
    EXPECT_TRUE(after[0].tested);
    EXPECT_TRUE(after[0].responding);
    for (int i = 1; i < 7; ++i) {
        EXPECT_FALSE(after[i].tested) << i;
        EXPECT_TRUE(after[i].responding) << i;
        EXPECT_TRUE(after[i].anonymous) << i;
    }
    EXPECT_FALSE(testingInProgress);
    EXPECT_TRUE(WaitForCheckAllToEnd(0ms));
}

// The batch holds the list lock only for short steps: while slow proxies are still under test,
// the relay can choose a proxy whose test has ended, and counts its connections in the record
// without the batch undoing that count.
TEST_F(CheckAllTest, RelaysUseTheListWhileItIsChecked) {
    TimeOut = 60;
    CountingProxy::Counters counters;
    CountingProxy good(counters, 0);
    SilentServer silent("127.0.0.6");
    std::vector<ProxyRecord> list = {MakeProxyRecord("127.0.0.2", good.port())};
    list[0].inUse = 2;  // two connections through it are open
    for (int i = 0; i < 4; ++i) {
        list.push_back(MakeProxyRecord("127.0.0.6", silent.port()));
    }
    InstallProxyList(list);
    CheckAllResult result = CheckAllResult::Checked;
    std::thread batch = StartBatch(result);
    ASSERT_TRUE(WaitUntil([&] { return silent.Accepted() == 3; }, 10s));
    // Were the lock held for the whole batch, this would wait for the silent tests' TimeOut.
    ASSERT_TRUE(WaitUntil(
        [] {
            ProxyListLock lock;
            return IsEligible(ProxyList::At(0));
        },
        10s));
    EXPECT_TRUE(testingInProgress);
    {
        InUseGuard connection(Loopback("127.0.0.2"), good.port());
        EXPECT_EQ(CopyProxyList()[0].inUse, 3);
        quitFlag = true;
        batch.join();
    }
    EXPECT_EQ(result, CheckAllResult::Interrupted);
    std::vector<ProxyRecord> after = CopyProxyList();
    EXPECT_EQ(after[0].inUse, 2) << "the batch neither reset nor marked the relay's count";
    for (const ProxyRecord& record : after) {
        EXPECT_GE(record.inUse, 0);
    }
}

// A relay's automatic sort while a batch tests leaves the list's order alone: the batch hands its
// results back by position, and tells the duplicate it demoted by the record at that position.
TEST_F(CheckAllTest, AutoSortWaitsWhileTheBatchTests) {
    std::atomic<bool> answer{false};
    auto proxy = [&answer] {
        return std::make_unique<ScriptedServer>(
            "127.0.0.2", [&answer](net::Socket& connection, const std::atomic<bool>& stopping) {
                ReadRequestHead(connection, 2000);
                while (!answer && !stopping) {
                    std::this_thread::sleep_for(1ms);
                }
                std::string reply = "HTTP/1.0 200 OK\r\n\r\nclient: 203.0.113.1\n";
                net::SendAll(connection, reply.data(), reply.size());
            });
    };
    auto twice = proxy();
    auto once = proxy();
    std::vector<ProxyRecord> list = {MakeProxyRecord("127.0.0.2", twice->port()),
                                     MakeProxyRecord("127.0.0.2", twice->port()),
                                     MakeProxyRecord("127.0.0.2", once->port())};
    list[0].pingMs = 900;  // a sort turns the list round
    list[1].pingMs = 800;
    list[2].pingMs = 100;
    InstallProxyList(list);

    CheckAllResult result = CheckAllResult::AlreadyRunning;
    std::thread batch = StartBatch(result);
    // Every test runs: the batch has reset the records and hands results back by position.
    EXPECT_TRUE(WaitUntil([&] { return twice->Accepted() == 2 && once->Accepted() == 1; }, 10s));
    SortProxyList();  // as a relay's automatic sort
    std::vector<ProxyRecord> during = CopyProxyList();
    answer = true;
    batch.join();

    ASSERT_EQ(during.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>({during[0].pingMs, during[1].pingMs, during[2].pingMs}),
              std::vector<int32_t>({900, 800, 100}));
    EXPECT_EQ(result, CheckAllResult::Checked);
    std::vector<FailureNote> failures = LastCheckFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].port, twice->port());
    EXPECT_EQ(failures[0].failure, TestFailure::Duplicate);
}

// A list whose copy for the batch does not fit in memory is not checked: the batch says so and
// leaves every record, and the order, as they were.
TEST_F(CheckAllTest, ListTooLargeToCopyIsNotChecked) {
    ProxyRecord slow = MakeProxyRecord("127.0.0.2", 3128);
    slow.responding = 1;
    slow.anonymous = 1;
    slow.tested = 1;
    slow.pingMs = 900;
    ProxyRecord silent = MakeProxyRecord("silent.example", 8080);
    silent.pingMs = 5;
    const std::vector<ProxyRecord> list = {slow, silent};
    // Each of the batch's allocations in turn: its entries, their hosts, their test states.
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        InstallProxyList(list);
        const std::size_t shownBefore = messages.Messages().size();
        RefuseAllocation(nth);
        const CheckAllResult result = CheckAllProxies();
        RefuseAllocation(0);
        EXPECT_EQ(result, CheckAllResult::NoMemory);
        std::vector<RecordedMessage> shown = messages.Messages();
        ASSERT_EQ(shown.size(), shownBefore + 1);
        EXPECT_EQ(shown.back().caption, "Quillon");
        EXPECT_EQ(shown.back().icon, MessageIcon::Error);
        EXPECT_EQ(shown.back().text, kCheckNoMemoryText);
        std::vector<ProxyRecord> after = CopyProxyList();
        ASSERT_EQ(after.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(std::memcmp(&after[i], &list[i], sizeof(ProxyRecord)), 0) << "record " << i;
        }
        EXPECT_FALSE(testingInProgress);
        EXPECT_FALSE(checkAllTesting);
        std::vector<std::string> lines;
        ActivityTable::CopyTo(lines);
        EXPECT_TRUE(lines.empty()) << "the batch gave its activity line back";
    }
}

// In the echo-page mode the batch looks at the page once straight, to learn the address the page
// sees this machine come from; a proxy that passes that address on is not anonymous, even when
// neither the host name nor the local address shows.
TEST_F(CheckAllTest, LearnsOnceWhichAddressTheEchoPageSees) {
    // Every peer here answers at once: a long TimeOut only keeps a busy machine's slow answer
    // from counting as none.
    TimeOut = 30;
    HttpServer page("127.0.0.3", EchoResponse);
    AnonTextURL.Set(page.Url("anon"));
    OverrideLocalIP.Set("10.9.8.7");  // no proxy shows this one
    auto standIn = [](const std::string& shown) {
        return std::make_unique<ScriptedServer>(
            "127.0.0.2", [shown](net::Socket& connection, const std::atomic<bool>&) {
                ReadRequestHead(connection, 2000);
                std::string reply = "HTTP/1.0 200 OK\r\n\r\nGET /anon HTTP/1.0\r\n" + shown + "\n";
                net::SendAll(connection, reply.data(), reply.size());
            });
    };
    auto hiding = standIn("client: 127.0.0.2");
    auto passing = standIn("X-Forwarded-For: 127.0.0.1\r\nclient: 127.0.0.2");
    InstallProxyList(
        {MakeProxyRecord("127.0.0.2", hiding->port()), MakeProxyRecord("127.0.0.2", passing->port())});
    listPageOpen = true;

    EXPECT_EQ(CheckAllProxies(), CheckAllResult::Checked);
    EXPECT_EQ(pageSeenIpText.Get(), "127.0.0.1");
    EXPECT_EQ(page.Requests().size(), 1u);
    std::vector<ProxyRecord> after = CopyProxyList();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0].responding);
    EXPECT_TRUE(after[0].anonymous);
    EXPECT_TRUE(after[1].responding);
    EXPECT_FALSE(after[1].anonymous);
}

// A list as people get it mixes HTTP and SOCKS proxies, some of them asking for a user name and
// password. The batch tests each record in its own kind with its own credentials: those given the
// right ones work, with the anonymity verdict of what the page saw through them; those given wrong
// ones do not, and the batch keeps why.
TEST_F(CheckAllTest, AMixedListIsCheckedEachProxyInItsKindWithItsCredentials) {
    // Every peer answers at once: a long TimeOut only keeps a busy machine's slow answer from
    // counting as none.
    TimeOut = 30;
    HttpServer page("127.0.0.30", EchoResponse);
    AnonTextURL.Set(page.Url("anon"));
    // Real proxies, each on an address of its own (kinds and credentials are kept per host and
    // port), none beginning with the local address, whose text the verdict looks for.
    struct Endpoint {
        std::string host;
        int port;
    };
    std::vector<std::unique_ptr<Tinyproxy>> httpPeers;
    std::vector<std::unique_ptr<SocksPeer>> socksPeers;
    auto http = [&](const char* address, const char* basicAuth, bool telling) {
        TinyproxyOptions options;
        options.listen = address;
        options.bind = address;
        options.basicAuth = basicAuth;
        options.xTinyproxy = telling;
        httpPeers.push_back(std::make_unique<Tinyproxy>(options));
        return Endpoint{address, httpPeers.back()->port()};
    };
    auto socks = [&](SocksPeer::Program program, SocksPeerOptions options) {
        socksPeers.push_back(std::make_unique<SocksPeer>(program, options));
        return Endpoint{options.listen, socksPeers.back()->port()};
    };
    struct Case {
        const char* name;
        Endpoint at;
        ProxyAccess access;
        bool working, anonymous;
        std::string reason;  // the batch's note on the record; "" for none
    };
    constexpr SocksPeer::Program microsocks = SocksPeer::Program::Microsocks;
    std::vector<Case> cases = {
        {"HTTP", http("127.0.0.31", "", false), {}, true, true, ""},
        {"HTTP, the right password, telling the page its client",
         http("127.0.0.32", "alice s3cret", true),
         {ProxyKind::Http, "alice", "s3cret"},
         true,
         false,
         ""},
        {"HTTP, a wrong password",
         http("127.0.0.33", "alice s3cret", false),
         {ProxyKind::Http, "alice", "guess"},
         false,
         false,
         "credentials refused"},
        {"microsocks socks5",
         socks(microsocks, {.listen = "127.0.0.34", .bind = "127.0.0.34"}),
         {ProxyKind::Socks5},
         true,
         true,
         ""},
        {"microsocks socks5h, the page sees this machine",
         socks(microsocks, {.listen = "127.0.0.35", .bind = "127.0.0.1"}),
         {ProxyKind::Socks5h},
         true,
         false,
         ""},
        {"microsocks, the right password",
         socks(microsocks,
               {.listen = "127.0.0.36", .bind = "127.0.0.36", .user = "alice", .password = "s3cret"}),
         {ProxyKind::Socks5, "alice", "s3cret"},
         true,
         true,
         ""},
        {"microsocks, a wrong password",
         socks(microsocks,
               {.listen = "127.0.0.37", .bind = "127.0.0.37", .user = "alice", .password = "s3cret"}),
         {ProxyKind::Socks5h, "alice", "guess"},
         false,
         false,
         "credentials refused"},
    };
    // danted checks its users against the system's, and runs only as root.
    SystemUser user("s3cret-pw");
    if (user.problem().empty()) {
        constexpr SocksPeer::Program danted = SocksPeer::Program::Danted;
        auto guarded = [&user](const char* address) {
            return SocksPeerOptions{
                .listen = address, .bind = address, .user = user.name(), .password = user.password()};
        };
        cases.push_back({"danted socks5",
                         socks(danted, {.listen = "127.0.0.38", .bind = "127.0.0.38"}),
                         {ProxyKind::Socks5},
                         true,
                         true,
                         ""});
        cases.push_back({"danted, the right password",
                         socks(danted, guarded("127.0.0.39")),
                         {ProxyKind::Socks5h, user.name(), user.password()},
                         true,
                         true,
                         ""});
        cases.push_back({"danted, a wrong password",
                         socks(danted, guarded("127.0.0.40")),
                         {ProxyKind::Socks5, user.name(), "guess"},
                         false,
                         false,
                         "credentials refused"});
    } else {
        std::printf("danted left out: %s\n", user.problem().c_str());
    }
    for (const auto& peer : socksPeers) {
        ASSERT_EQ(peer->problem(), "") << peer->address();
    }

    std::vector<ProxyRecord> list;
    std::size_t working = 0;
    for (const Case& c : cases) {
        SetProxyAccess(c.at.host.c_str(), c.at.port, c.access);
        list.push_back(MakeProxyRecord(c.at.host, c.at.port));
        working += c.working ? 1 : 0;
    }
    InstallProxyList(list);
    listPageOpen = true;  // no sort: the records keep the table's order

    ASSERT_EQ(CheckAllProxies(), CheckAllResult::Checked);
    const std::vector<ProxyRecord> after = CopyProxyList();
    const std::vector<FailureNote> failures = LastCheckFailures();
    ASSERT_EQ(after.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(std::string(after[i].host), c.at.host) << c.name;
        EXPECT_EQ(after[i].tested, 1) << c.name;
        EXPECT_EQ(after[i].responding, c.working) << c.name;
        EXPECT_EQ(after[i].anonymous, c.anonymous) << c.name;
        std::string reason;
        for (const FailureNote& note : failures) {
            if (note.host == c.at.host && note.port == c.at.port) {
                reason = TestFailureText(note.failure);
            }
        }
        EXPECT_EQ(reason, c.reason) << c.name;
    }
    EXPECT_EQ(failures.size(), cases.size() - working)
        << "a note for each record that does not work, and only those";
    const CheckTally tally = LastCheckTally();
    EXPECT_EQ(tally.tested, static_cast<int32_t>(cases.size()));
    EXPECT_EQ(tally.working, static_cast<int32_t>(working));
    // The batch's own straight look, and one request through each working proxy: the refused ones
    // passed nothing on.
    EXPECT_EQ(page.Requests().size(), 1u + working);
    EXPECT_TRUE(messages.Texts().empty());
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
