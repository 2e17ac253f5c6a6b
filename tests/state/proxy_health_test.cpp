// Live health: the rule as a table of event sequences, then the notes over a real list, where a
// demotion must reach the selection of the next browser connection.
#include "state/proxy_health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "relay/selection.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"

namespace {

using Event = HealthEvent;
using Step = HealthStep;

TEST(HealthRuleTest, EventsGiveTheirStepsAndLeaveTheirState) {
    struct Case {
        const char* name;
        int32_t demoteAfter;
        std::vector<Event> events;
        std::vector<Step> steps;
        ProxyHealth after;
    };
    const Event F = Event::Failure;
    const Event S = Event::Success;
    const Event R = Event::RoundBegun;
    const Event X = Event::RecheckFailed;
    const Event P = Event::TestPassed;
    const Step K = Step::Keep;
    for (const Case& c : {
             Case{"the third failure in a row demotes", 3, {F, F, F}, {K, K, Step::Demote}, {3, true, 1, 0}},
             Case{"a success resets the count",
                  3,
                  {F, F, S, F, F},
                  {K, K, Step::Forget, K, K},
                  {2, false, 0, 0}},
             Case{"0 never demotes", 0, {F, F, F, F, F}, {K, K, K, K, K}, {5, false, 0, 0}},
             Case{"1 demotes at the first failure", 1, {F}, {Step::Demote}, {1, true, 1, 0}},
             Case{"a demoted proxy is demoted once",
                  2,
                  {F, F, F, F},
                  {K, Step::Demote, K, K},
                  {4, true, 1, 0}},
             Case{"a success leaves a demoted proxy to the re-check",
                  2,
                  {F, F, S},
                  {K, Step::Demote, K},
                  {0, true, 1, 0}},
             Case{"a passing test forgets a demoted proxy",
                  2,
                  {F, F, P},
                  {K, Step::Demote, Step::Forget},
                  {2, true, 1, 0}},
             Case{"the next round re-checks a demoted proxy",
                  2,
                  {F, F, R},
                  {K, Step::Demote, Step::Recheck},
                  {2, true, 1, 0}},
             Case{"a round leaves a proxy that is not demoted alone", 3, {F, R}, {K, K}, {1, false, 0, 0}},
             Case{"a failed re-check of a working proxy starts its back-off",
                  3,
                  {X, R},
                  {K, Step::Recheck},
                  {1, true, 1, 0}},
             Case{"a failed re-check of a demoted one doubles it",
                  1,
                  {F, R, X, R, R},
                  {Step::Demote, Step::Recheck, K, K, Step::Recheck},
                  {2, true, 2, 0}},
         }) {
        ProxyHealth health;
        std::vector<Step> steps;
        for (Event event : c.events) {
            steps.push_back(ApplyHealthEvent(health, event, c.demoteAfter));
        }
        EXPECT_EQ(steps, c.steps) << c.name;
        EXPECT_EQ(health.failures, c.after.failures) << c.name;
        EXPECT_EQ(health.demoted, c.after.demoted) << c.name;
        EXPECT_EQ(health.backoff, c.after.backoff) << c.name;
        EXPECT_EQ(health.roundsLeft, c.after.roundsLeft) << c.name;
    }
}

// A proxy that fails every re-check is tested again after 2, 4, 8 and then every 16 rounds.
TEST(HealthRuleTest, BackOffDoublesUpToSixteenRounds) {
    ProxyHealth health;
    ASSERT_EQ(ApplyHealthEvent(health, Event::Failure, 1), Step::Demote);
    std::vector<int> rechecked;
    for (int round = 1; round <= 70; ++round) {
        if (ApplyHealthEvent(health, Event::RoundBegun, 1) == Step::Recheck) {
            rechecked.push_back(round);
            ApplyHealthEvent(health, Event::RecheckFailed, 1);
        }
    }
    EXPECT_EQ(rechecked, std::vector<int>({1, 3, 7, 15, 31, 47, 63}));
    EXPECT_EQ(health.backoff, kMaxRecheckBackoff);
}

std::vector<ProxyDemotion> demotionsSeen;
std::mutex demotionsMutex;

void RecordDemotion(const ProxyDemotion& demotion) {
    std::lock_guard lock(demotionsMutex);
    demotionsSeen.push_back(demotion);
}

class ProxyHealthTest : public testing::Test {
protected:
    void SetUp() override {
        ConnectSelection = 0;
        ConnectOrder = 1;
        lastChosenIndex = 0;
        DemoteAfterFailures = 3;
        ClearProxyHealth();
        demotionsSeen.clear();
        SetDemotionHook(RecordDemotion);
    }
    void TearDown() override {
        SetDemotionHook(nullptr);
        ClearProxyHealth();
        DemoteAfterFailures = 3;
        InstallProxyList({});
    }

    // A working anonymous proxy on a loopback address of its own.
    static ProxyRecord Working(const char* address, int port, int pingMs) {
        ProxyRecord record = MakeProxyRecord(address, port);
        CopyField(record.ipText, address);
        record.address = Loopback(address);
        record.responding = 1;
        record.anonymous = 1;
        record.pingMs = pingMs;
        return record;
    }

    static std::string Chosen() {
        const UpstreamChoice choice = ChooseUpstream();
        if (choice.outcome != ChoiceOutcome::Chosen) {
            return "none";
        }
        return net::DottedAddress(choice.address) + ":" + std::to_string(choice.port);
    }
};

TEST_F(ProxyHealthTest, ThreeFailuresInARowDemoteAndTheSelectionSkipsTheProxy) {
    InstallProxyList({Working("127.0.0.2", 3128, 10), Working("127.0.0.3", 8080, 50)});
    const uint32_t fast = Loopback("127.0.0.2");
    // The fastest first: the relay chooses it, and its choices build the selection's index.
    ASSERT_EQ(Chosen(), "127.0.0.2:3128");

    NoteProxyFailure(fast, 3128, "refused");
    NoteProxyFailure(fast, 3128, "no answer to connect within 5 s");
    EXPECT_EQ(Chosen(), "127.0.0.2:3128") << "two failures are not enough";
    EXPECT_TRUE(demotionsSeen.empty());
    NoteProxyFailure(fast, 3128, "closed without a reply");

    EXPECT_EQ(Chosen(), "127.0.0.3:8080");
    {
        ProxyReadLock lock;
        EXPECT_EQ(SelectProxy(0), 1);
        EXPECT_EQ(ProxyList::Records()[0].responding, 0);
    }
    ASSERT_EQ(demotionsSeen.size(), 1u);
    EXPECT_EQ(demotionsSeen[0].host, "127.0.0.2");
    EXPECT_EQ(demotionsSeen[0].port, 3128);
    EXPECT_EQ(demotionsSeen[0].failures, 3);
    EXPECT_EQ(demotionsSeen[0].reason, "closed without a reply");
    const HealthNote note = ProxyHealthNote(fast, 3128);
    EXPECT_TRUE(note.health.demoted);
    EXPECT_EQ(note.reason, "closed without a reply");

    // More failures of a proxy already demoted tell no one again.
    NoteProxyFailure(fast, 3128, "refused");
    EXPECT_EQ(demotionsSeen.size(), 1u);
    EXPECT_EQ(ProxyHealthNote(fast, 3128).health.failures, 4);
}

TEST_F(ProxyHealthTest, ASuccessResetsTheCountAndZeroNeverDemotes) {
    InstallProxyList({Working("127.0.0.2", 3128, 10), Working("127.0.0.3", 8080, 50)});
    const uint32_t fast = Loopback("127.0.0.2");
    NoteProxyFailure(fast, 3128, "refused");
    NoteProxyFailure(fast, 3128, "refused");
    NoteProxySuccess(fast, 3128);
    EXPECT_EQ(ProxyHealthNote(fast, 3128).health.failures, 0);
    EXPECT_EQ(ProxyHealthEntries(), 0u) << "a proxy without failures costs nothing";
    NoteProxyFailure(fast, 3128, "refused");
    NoteProxyFailure(fast, 3128, "refused");
    EXPECT_EQ(Chosen(), "127.0.0.2:3128");

    DemoteAfterFailures = 0;
    for (int i = 0; i < 10; ++i) {
        NoteProxyFailure(fast, 3128, "refused");
    }
    EXPECT_EQ(Chosen(), "127.0.0.2:3128");
    EXPECT_EQ(ProxyHealthNote(fast, 3128).health.failures, 12);
    EXPECT_TRUE(demotionsSeen.empty());
}

// The notes follow the endpoint, not the position: a sort or an edit between the failures and
// the demotion moves the record, and the demotion still finds it.
TEST_F(ProxyHealthTest, TheNotesFollowTheEndpointAcrossAReorderedList) {
    const ProxyRecord a = Working("127.0.0.2", 3128, 10);
    const ProxyRecord b = Working("127.0.0.3", 8080, 50);
    InstallProxyList({a, b});
    NoteProxyFailure(a.address, a.port, "refused");
    NoteProxyFailure(a.address, a.port, "refused");
    InstallProxyList({Working("127.0.0.4", 80, 5), b, a});
    NoteProxyFailure(a.address, a.port, "refused");
    const std::vector<ProxyRecord> list = CopyProxyList();
    EXPECT_EQ(list[0].responding, 1);
    EXPECT_EQ(list[1].responding, 1);
    EXPECT_EQ(list[2].responding, 0);
}

TEST_F(ProxyHealthTest, ARoundForgetsVanishedEndpointsAndTakesTheServedOnes) {
    const ProxyRecord a = Working("127.0.0.2", 3128, 10);
    const ProxyRecord b = Working("127.0.0.3", 8080, 50);
    InstallProxyList({a, b});
    const uint32_t gone = Loopback("127.0.0.9");
    NoteProxyFailure(gone, 81, "refused");
    for (int i = 0; i < 3; ++i) {
        NoteProxyFailure(a.address, a.port, "refused");
    }
    NoteProxySuccess(b.address, b.port);

    HealthRound round = BeginHealthRound();
    EXPECT_EQ(round.due, std::unordered_set<uint64_t>({EndpointKey(a.address, a.port)}));
    EXPECT_EQ(round.served, std::unordered_set<uint64_t>({EndpointKey(b.address, b.port)}));
    EXPECT_EQ(ProxyHealthNote(gone, 81).health.failures, 0) << "no record has that endpoint";
    EXPECT_EQ(ProxyHealthEntries(), 1u);

    // The served ones are those of one interval; a proxy not re-checked yet stays due.
    round = BeginHealthRound();
    EXPECT_TRUE(round.served.empty());
    EXPECT_EQ(round.due.size(), 1u);

    // Any test that finds it working brings it back into the fold: no note, nothing due.
    NoteProxyTested(a.address, a.port, true);
    EXPECT_TRUE(BeginHealthRound().due.empty());
    EXPECT_EQ(ProxyHealthEntries(), 0u);
}

// A burst of failures over a huge list keeps the notes bounded, and the notes that the re-check
// still needs (demoted proxies) are the last to go.
TEST_F(ProxyHealthTest, TheNotesStayBoundedAndKeepTheDemotedOnes) {
    const ProxyRecord a = Working("127.0.0.2", 3128, 10);
    InstallProxyList({a});
    for (int i = 0; i < 3; ++i) {
        NoteProxyFailure(a.address, a.port, "refused");
    }
    for (uint32_t i = 0; i < kMaxHealthEntries + 100; ++i) {
        NoteProxyFailure(0x0A000000 + i, 8080, "refused");
    }
    EXPECT_EQ(ProxyHealthEntries(), kMaxHealthEntries);
    EXPECT_TRUE(ProxyHealthNote(a.address, a.port).health.demoted);
}

// Relay threads note failures and successes while the server thread chooses, a round of the
// re-check begins and the list is replaced: every note and every demotion takes its locks in
// the one order (the list's, then the notes'), so none of them waits for ever.
TEST_F(ProxyHealthTest, NotesFromManyThreadsBesideChoicesRoundsAndEdits) {
    DemoteAfterFailures = 2;
    const std::vector<ProxyRecord> list = {Working("127.0.0.2", 3128, 10), Working("127.0.0.3", 8080, 50),
                                           Working("127.0.0.4", 80, 70)};
    InstallProxyList(list);
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &list, &finished] {
            for (int i = 0; i < kRounds; ++i) {
                const ProxyRecord& proxy = list[static_cast<std::size_t>((t + i) % 3)];
                switch (t) {
                    case 0:
                    case 1:
                    case 2:
                        if (i % 5 == 4) {
                            NoteProxySuccess(proxy.address, proxy.port);
                        } else {
                            NoteProxyFailure(proxy.address, proxy.port, "refused");
                        }
                        break;
                    case 3:
                        ChooseUpstream();
                        ProxyHealthNote(proxy.address, proxy.port);
                        break;
                    case 4:
                        BeginHealthRound();
                        NoteProxyTested(proxy.address, proxy.port, true);
                        break;
                    default:
                        if (i % 50 == 0) {
                            InstallProxyList(list);
                        }
                        break;
                }
            }
            ++finished;
        });
    }
    const bool ended = WaitUntil([&finished] { return finished == kThreads; }, std::chrono::seconds(60));
    for (std::thread& thread : threads) {
        if (ended) {
            thread.join();
        } else {
            thread.detach();
        }
    }
    ASSERT_TRUE(ended);
    EXPECT_LE(ProxyHealthEntries(), 3u);
}

}  // namespace
