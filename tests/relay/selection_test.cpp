// The choice of the upstream proxy: the scan and where each ConnectOrder starts it.
#include "relay/selection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "state/ordering.h"
#include "state/proxy_list.h"
#include "state/settings.h"

namespace {

struct Row {
    bool eligible;
    int32_t inUse;
};

// Replaces the list: eligible rows are responding, enabled and anonymous; port = index + 1.
void SetList(const std::vector<Row>& rows) {
    ProxyListLock lock;
    ProxyRecord* array = ProxyList::Allocate(static_cast<int32_t>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        array[i].responding = rows[i].eligible;
        array[i].enabled = 1;
        array[i].anonymous = 1;
        array[i].inUse = rows[i].inUse;
        array[i].address = 0x0100007F;
        array[i].port = static_cast<int32_t>(i) + 1;
    }
}

class ScriptedRandom : public RandomSource {
public:
    explicit ScriptedRandom(std::deque<int32_t> numbers) : numbers_(std::move(numbers)) {}
    int32_t Next() override {
        int32_t next = numbers_.front();
        numbers_.pop_front();
        return next;
    }

private:
    std::deque<int32_t> numbers_;
};

class SelectionTest : public testing::Test {
protected:
    void SetUp() override {
        ConnectSelection = 0;
        ConnectOrder = 1;
        lastChosenIndex = 0;
    }
    void TearDown() override {
        SetRandomSource(nullptr);
        ConnectOrder = 1;
        ProxyListLock lock;
        ProxyList::Clear();
    }
    // The indices that successive choices yield (-1 for none), the port telling the index.
    static std::vector<int32_t> Choices(int times) {
        std::vector<int32_t> chosen;
        for (int i = 0; i < times; ++i) {
            UpstreamChoice choice = ChooseUpstream();
            chosen.push_back(choice.outcome == ChoiceOutcome::Chosen ? choice.port - 1 : -1);
        }
        return chosen;
    }
};

TEST_F(SelectionTest, ScanPrefersTheLeastBusyEligibleRecord) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        int32_t start;
        int32_t chosen;
    };
    const Case cases[] = {
        {"only record 1 is eligible, busy as it is", {{false, 0}, {true, 7}, {false, 0}}, 0, 1},
        {"the first of two smallest counts", {{true, 2}, {true, 1}, {true, 1}}, 0, 1},
        {"the first idle record from the start wins at once", {{true, 3}, {true, 0}, {true, 0}}, 2, 2},
        {"the scan wraps around once", {{true, 0}, {true, 2}, {true, 1}}, 1, 0},
        {"equal counts: the first met from the start", {{true, 1}, {true, 1}, {true, 1}}, 2, 2},
        {"a negative count is replaced by the next eligible record",
         {{true, -1}, {true, 5}, {true, 0}},
         0,
         2},
        {"a negative count alone stays chosen", {{false, 0}, {true, -2}, {false, 0}}, 0, 1},
        {"nothing eligible", {{false, 0}, {false, 0}}, 1, -1},
        {"one record", {{true, 4}}, 0, 0},
    };
    for (const Case& c : cases) {
        // As the server thread chooses, and inside the lock of a thread that changes the list.
        SetList(c.rows);
        {
            ProxyUseLock lock;
            EXPECT_EQ(SelectProxy(c.start), c.chosen) << c.what;
        }
        ProxyListLock lock;
        EXPECT_EQ(SelectProxy(c.start), c.chosen) << c.what << ", ordinary lock";
    }
}

// The scan as first written, over every record: what the choice must keep yielding.
int32_t ScanOverEveryRecord(const std::vector<ProxyRecord>& records, int32_t start,
                            int32_t connectSelection) {
    const int32_t count = static_cast<int32_t>(records.size());
    int32_t best = -1;
    int32_t chosen = -1;
    int32_t cursor = start;
    for (int32_t step = 0; step < count; ++step, ++cursor) {
        if (cursor >= count) {
            cursor = 0;
        }
        const ProxyRecord& r = records[cursor];
        if (!IsEligible(r, connectSelection)) {
            continue;
        }
        if (best < 0 || r.inUse < best) {
            best = r.inUse;
            chosen = cursor;
        }
        if (best == 0) {
            break;
        }
    }
    return chosen;
}

TEST_F(SelectionTest, ChoiceMatchesTheScanOverEveryRecord) {
    // Random lists, with changes between the choices as they come in a run: the relay counting
    // connections, the checker and the list commands changing records, the options changing
    // ConnectSelection.
    std::mt19937 random(20240611);
    auto draw = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto randomFlags = [&draw](ProxyRecord& record) {
        record.responding = draw(4) != 0;
        record.enabled = draw(4) != 0;
        record.anonymous = draw(2);
    };
    for (int list = 0; list < 400; ++list) {
        const int32_t count = 1 + draw(list % 10 == 0 ? 300 : 12);
        const int busiest = 1 + draw(3);
        ConnectSelection = draw(4);
        {
            ProxyListLock lock;
            ProxyRecord* array = ProxyList::Allocate(count);
            for (int32_t i = 0; i < count; ++i) {
                randomFlags(array[i]);
                array[i].inUse = draw(busiest + 2) - 1;
                array[i].port = i + 1;
            }
        }
        for (int step = 0; step < 40; ++step) {
            const int32_t changed = draw(count);
            switch (draw(8)) {
                case 0: {
                    ProxyListLock lock;
                    randomFlags(ProxyList::At(changed));
                    break;
                }
                case 1:
                    ConnectSelection = draw(4);
                    break;
                default: {
                    ProxyUseLock lock;
                    ProxyList::At(changed).inUse += draw(2) == 0 ? 1 : -1;
                    break;
                }
            }
            const int32_t start = draw(count);
            ProxyUseLock lock;
            const ProxyRecord* records = ProxyList::Records();
            const int32_t expected = ScanOverEveryRecord(std::vector<ProxyRecord>(records, records + count),
                                                         start, ConnectSelection);
            ASSERT_EQ(SelectProxy(start), expected) << "list " << list << ", step " << step;
        }
    }
}

TEST_F(SelectionTest, AListChangeIsSeenByTheNextChoice) {
    // Records 0 and 1 anonymous, record 2 not; the scan from the top chooses record 0 first.
    auto install = [] {
        SetList({{true, 0}, {true, 0}, {true, 0}});
        ProxyListLock lock;
        ProxyList::At(2).anonymous = 0;
        ProxyList::At(0).pingMs = 300;
        ProxyList::At(1).pingMs = 200;
        ProxyList::At(2).pingMs = 100;
    };
    auto edit = [](std::function<void(ProxyRecord*)> change) {
        return [change] {
            ProxyListLock lock;
            change(ProxyList::Records());
        };
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        int32_t chosen;
    };
    const Case cases[] = {
        {"the chosen record stops responding", edit([](ProxyRecord* r) { r[0].responding = 0; }), 1},
        {"the chosen record is disabled", edit([](ProxyRecord* r) { r[0].enabled = 0; }), 1},
        {"the chosen record is no longer anonymous", edit([](ProxyRecord* r) { r[0].anonymous = 0; }), 1},
        {"ConnectSelection asks for non-anonymous ones", [] { ConnectSelection = 1; }, 2},
        {"two records change places", edit([](ProxyRecord* r) { std::swap(r[0], r[1]); }), 1},
        {"the list is sorted, the fastest first", [] { SortProxyList(); }, 1},
        {"the list is replaced",
         [] {
             SetList({{false, 0}, {false, 0}, {false, 0}, {true, 3}});
         },
         3},
        {"the list is emptied but for one that is not eligible",
         [] {
             SetList({{false, 0}});
         },
         -1},
    };
    for (const Case& c : cases) {
        ConnectSelection = 0;
        install();
        ASSERT_EQ(Choices(2), (std::vector<int32_t>{0, 0})) << c.what;
        c.change();
        EXPECT_EQ(Choices(1), std::vector<int32_t>{c.chosen}) << c.what;
    }
}

TEST_F(SelectionTest, ConnectSelectionDecidesWhichRecordsAreEligible) {
    // Record 0 anonymous, record 1 not; both idle, the scan from the top.
    SetList({{true, 0}, {true, 0}});
    {
        ProxyListLock lock;
        ProxyList::At(1).anonymous = 0;
    }
    struct Case {
        int32_t selection;
        int32_t chosen;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{9, 0}}) {
        ConnectSelection = c.selection;
        EXPECT_EQ(Choices(1), std::vector<int32_t>{c.chosen}) << "ConnectSelection " << c.selection;
    }
    {
        ProxyListLock lock;
        ProxyList::At(0).anonymous = 0;
    }
    ConnectSelection = 0;
    EXPECT_EQ(Choices(2), (std::vector<int32_t>{-1, -1})) << "no anonymous proxy: nothing to choose";
}

TEST_F(SelectionTest, NextAvailableWalksTheListAndRestartsAfterAFruitlessScan) {
    ConnectOrder = 2;
    SetList({{true, 0}, {true, 0}, {true, 0}, {true, 0}});
    EXPECT_EQ(Choices(5), (std::vector<int32_t>{1, 2, 3, 0, 1}));

    SetList({{false, 0}, {false, 0}, {false, 0}, {false, 0}});
    EXPECT_EQ(Choices(1), std::vector<int32_t>{-1});
    EXPECT_EQ(lastChosenIndex, -1);
    SetList({{true, 0}, {true, 0}, {true, 0}, {true, 0}});
    EXPECT_EQ(Choices(2), (std::vector<int32_t>{0, 1}));
}

TEST_F(SelectionTest, NextFastestAndUnknownOrdersStartAtTheTop) {
    SetList({{false, 0}, {true, 0}, {true, 0}});
    for (int32_t order : {1, 5, -3}) {
        ConnectOrder = order;
        EXPECT_EQ(Choices(3), (std::vector<int32_t>{1, 1, 1})) << "ConnectOrder " << order;
    }
}

TEST_F(SelectionTest, RandomOrderStartsWhereTheGeneratorSays) {
    ConnectOrder = 0;
    SetList({{true, 0}, {true, 0}, {true, 0}, {true, 0}});
    ScriptedRandom random({5, 32767, 8, 2});
    SetRandomSource(&random);
    EXPECT_EQ(Choices(4), (std::vector<int32_t>{1, 3, 0, 2}));

    // The runtime's generator, never seeded: the same sequence in every run, within 0..32767.
    SetRandomSource(nullptr);
    for (int i = 0; i < 1000; ++i) {
        int32_t number = NextRandom();
        ASSERT_GE(number, 0);
        ASSERT_LE(number, 32767);
    }
}

TEST_F(SelectionTest, AFurtherChoiceLeavesOutTheProxiesTried) {
    // Ports 1 to 5; the port of record 3 is also that of record 4, as after an import twice.
    SetList({{true, 0}, {true, 2}, {true, 0}, {true, 0}, {true, 0}});
    {
        ProxyListLock lock;
        ProxyList::At(4).port = 4;
    }
    auto further = [](std::vector<int32_t> triedPorts) {
        std::vector<ProxyEndpoint> tried;
        for (int32_t port : triedPorts) {
            tried.push_back({0x0100007F, port});
        }
        UpstreamChoice choice = ChooseAnotherUpstream(tried.data(), static_cast<int32_t>(tried.size()));
        return choice.outcome == ChoiceOutcome::Chosen ? choice.port : -1;
    };
    struct Case {
        int32_t order;
        std::vector<int32_t> tried;
        int32_t chosen;  // port
    };
    const Case cases[] = {
        {1, {1}, 3},            // from the top, the least busy that was not tried
        {1, {1, 3}, 4},         //
        {1, {1, 3, 4}, 2},      // both records of port 4 are left out, the busy one remains
        {1, {1, 2, 3, 4}, -1},  // nothing left
        {2, {3}, 4},            // next available: after the record chosen last (index 2)
    };
    for (const Case& c : cases) {
        ConnectOrder = c.order;
        lastChosenIndex = 2;
        EXPECT_EQ(further(c.tried), c.chosen)
            << "ConnectOrder " << c.order << ", " << c.tried.size() << " tried";
        // A further choice that finds nothing says nothing about the list for other connections.
        EXPECT_EQ(lastChosenIndex, c.chosen < 0 ? 2 : c.chosen - 1);
    }
    // Under the lock of a thread that changes the list, the scan over every record leaves them out too.
    ProxyListLock lock;
    const ProxyEndpoint tried[] = {{0x0100007F, 1}, {0x0100007F, 3}};
    EXPECT_EQ(SelectProxy(0, tried, 2), 3);
}

TEST_F(SelectionTest, RelayThreadsChooseWhileTheServerThreadDoes) {
    // Relay threads that move on to a further proxy share lastChosenIndex and the scan's index
    // with the server thread's choices: every choice is one of the list's eligible records.
    ConnectOrder = 2;
    SetList({{true, 0}, {false, 0}, {true, 0}, {true, 0}, {false, 0}, {true, 0}});
    std::atomic<int> wrong{0};
    auto choose = [&wrong](bool further) {
        const ProxyEndpoint tried[] = {{0x0100007F, 1}};
        for (int i = 0; i < 3000; ++i) {
            UpstreamChoice choice = further ? ChooseAnotherUpstream(tried, 1) : ChooseUpstream();
            const bool eligible =
                choice.port == 3 || choice.port == 4 || choice.port == 6 || (!further && choice.port == 1);
            if (choice.outcome != ChoiceOutcome::Chosen || !eligible) {
                ++wrong;
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(choose, false);
    threads.emplace_back(choose, true);
    threads.emplace_back(choose, true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(SelectionTest, EmptyListIsReportedAsSuch) {
    for (int32_t order : {0, 1, 2}) {
        ConnectOrder = order;
        EXPECT_EQ(ChooseUpstream().outcome, ChoiceOutcome::EmptyList) << "ConnectOrder " << order;
    }
}

}  // namespace
