// The choice of the upstream proxy: the scan and where each ConnectOrder starts it.
#include "relay/selection.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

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
        SetList(c.rows);
        ProxyListLock lock;
        EXPECT_EQ(SelectProxy(c.start), c.chosen) << c.what;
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

TEST_F(SelectionTest, EmptyListIsReportedAsSuch) {
    for (int32_t order : {0, 1, 2}) {
        ConnectOrder = order;
        EXPECT_EQ(ChooseUpstream().outcome, ChoiceOutcome::EmptyList) << "ConnectOrder " << order;
    }
}

}  // namespace
