// The activity table: slot reuse, the change flag, the copy into a status list.
#include "state/activity_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class ActivityTableTest : public testing::Test {
protected:
    void SetUp() override {
        ActivityTable::ClearBusyFlags();
        std::vector<std::string> drained;
        ActivityTable::CopyTo(drained);
    }
};

TEST_F(ActivityTableTest, ReleasedSlotIsTakenAgainFirst) {
    EXPECT_EQ(ActivityTable::Acquire(), 0);
    EXPECT_EQ(ActivityTable::Acquire(), 1);
    EXPECT_EQ(ActivityTable::Acquire(), 2);
    ActivityTable::Release(1);
    EXPECT_EQ(ActivityTable::Acquire(), 1);
    EXPECT_EQ(ActivityTable::Acquire(), 3);
}

TEST_F(ActivityTableTest, CopyListsBusySlotsInSlotOrderOnlyAfterAChange) {
    int a = ActivityTable::Acquire();
    int b = ActivityTable::Acquire();
    int c = ActivityTable::Acquire();
    // Acquiring alone is no change.
    std::vector<std::string> lines = {"untouched"};
    EXPECT_FALSE(ActivityTable::CopyTo(lines));
    EXPECT_EQ(lines, std::vector<std::string>{"untouched"});

    ActivityTable::SetText(c, "zeta");
    ActivityTable::SetText(a, "beta");
    ActivityTable::SetText(b, "alpha");
    EXPECT_TRUE(ActivityTable::CopyTo(lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"beta", "alpha", "zeta"}));
    EXPECT_FALSE(ActivityTable::CopyTo(lines));

    ActivityTable::Release(b);
    EXPECT_TRUE(ActivityTable::CopyTo(lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"beta", "zeta"}));

    // A taken slot keeps its old text until its new worker sets one.
    int again = ActivityTable::Acquire();
    EXPECT_EQ(again, b);
    ActivityTable::SetText(c, "zeta");
    EXPECT_TRUE(ActivityTable::CopyTo(lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"beta", "alpha", "zeta"}));
}

// A lingering line stays through other lines' changes and goes when the next slot is taken, or
// when another line lingers in its place.
TEST_F(ActivityTableTest, LingeringLineStaysUntilTheNextActivity) {
    std::vector<std::string> lines;
    const int busy = ActivityTable::Acquire();
    ActivityTable::SetText(busy, "relaying");
    const int summary = ActivityTable::Acquire();
    ActivityTable::SetText(summary, "3 of 10 proxies work");
    ActivityTable::Linger(summary);
    ActivityTable::SetText(busy, "still relaying");
    ActivityTable::Release(busy);
    ASSERT_TRUE(ActivityTable::CopyTo(lines));
    EXPECT_EQ(lines, std::vector<std::string>{"3 of 10 proxies work"});

    const int next = ActivityTable::Acquire();
    EXPECT_EQ(next, 0);
    ActivityTable::SetText(next, "testing");
    ASSERT_TRUE(ActivityTable::CopyTo(lines));
    EXPECT_EQ(lines, std::vector<std::string>{"testing"});
    // The freed slot is anybody's again.
    EXPECT_EQ(ActivityTable::Acquire(), summary);

    ActivityTable::SetText(next, "first summary");
    ActivityTable::SetText(summary, "second summary");
    ActivityTable::Linger(next);
    ActivityTable::Linger(summary);
    ASSERT_TRUE(ActivityTable::CopyTo(lines));
    EXPECT_EQ(lines, std::vector<std::string>{"second summary"});
}

TEST_F(ActivityTableTest, FullTableGivesNoSlotAndNoSlotChangesNothing) {
    for (int i = 0; i < ActivityTable::kSlots; ++i) {
        ASSERT_EQ(ActivityTable::Acquire(), i);
    }
    EXPECT_EQ(ActivityTable::Acquire(), -1);
    std::vector<std::string> lines;
    ActivityTable::CopyTo(lines);
    ActivityTable::SetText(-1, "lost");
    ActivityTable::Release(-1);
    EXPECT_FALSE(ActivityTable::CopyTo(lines));
}

TEST_F(ActivityTableTest, LongTextIsCutTo1023Characters) {
    int slot = ActivityTable::Acquire();
    ActivityTable::SetText(slot, std::string(5000, 'x'));
    std::vector<std::string> lines;
    ASSERT_TRUE(ActivityTable::CopyTo(lines));
    EXPECT_EQ(lines, std::vector<std::string>{std::string(1023, 'x')});
}

TEST_F(ActivityTableTest, WorkersAndACopierRunTogether) {
    // A slot keeps its old text until its worker sets one; give the slots the workers will use
    // texts of the same kind, so every line the copier sees must be a whole worker text.
    for (int i = 0; i < 4; ++i) {
        ActivityTable::SetText(ActivityTable::Acquire(), "worker -");
    }
    ActivityTable::ClearBusyFlags();
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                int slot = ActivityTable::Acquire();
                ActivityTable::SetText(slot, "worker " + std::to_string(t));
                ActivityTable::Release(slot);
            }
        });
    }
    std::thread copier([&] {
        std::vector<std::string> lines;
        while (!done) {
            ActivityTable::CopyTo(lines);
            for (const std::string& line : lines) {
                ASSERT_EQ(line.rfind("worker ", 0), 0u);
            }
        }
    });
    for (std::thread& worker : workers) {
        worker.join();
    }
    done = true;
    copier.join();
    std::vector<std::string> lines;
    ActivityTable::CopyTo(lines);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
