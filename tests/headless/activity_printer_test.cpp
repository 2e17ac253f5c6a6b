// The activity lines on standard output: the block redrawn in place on a terminal, and the log of
// changed lines for a file or a pipe, driven through sequences of table states.
#include "headless/activity_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<ActivityTable::SlotText>;

TEST(ActivityPrinterTest, TerminalBlockIsRewrittenInPlace) {
    // 40 columns: lines keep 39 characters. 8 rows: the block takes at most 5.
    InPlaceActivityPrinter printer([] { return TerminalSize{40, 8}; });
    const std::string rate = "transfer from 127.0.0.2:3128 (12.50 Kb/s)";
    Lines seven;
    for (int slot = 10; slot < 17; ++slot) {
        seven.push_back({slot, "connecting to 127.0.0.3:8080"});
    }
    struct Step {
        const char* what;
        Lines lines;
        std::string out;
        bool otherOutputBefore = false;
    };
    const Step steps[] = {
        {"nothing before the first activity", {}, ""},
        {"first block",
         {{3, "connecting to 127.0.0.2:3128"}},
         "\r#3 connecting to 127.0.0.2:3128\033[K\n\033[J"},
        {"unchanged: no redraw", {{3, "connecting to 127.0.0.2:3128"}}, ""},
        {"up over one row, long line cut",
         {{0, "waiting for a working proxy"}, {3, rate}},
         "\033[1A\r#0 waiting for a working proxy\033[K\n#3 transfer from 127.0.0.2:3128 (12.50 "
         "\033[K\n\033[J"},
        {"overflow", seven,
         "\033[2A\r#10 connecting to 127.0.0.3:8080\033[K\n#11 connecting to 127.0.0.3:8080\033[K\n"
         "#12 connecting to 127.0.0.3:8080\033[K\n#13 connecting to 127.0.0.3:8080\033[K\n"
         "... and 3 more\033[K\n\033[J"},
        {"idle", {}, "\033[5A\r(idle)\033[K\n\033[J"},
        {"after other output the block starts below", {{1, "x"}}, "\r#1 x\033[K\n\033[J", true},
        {"and is then rewritten again", {{2, "y"}}, "\033[1A\r#2 y\033[K\n\033[J"},
    };
    for (const Step& step : steps) {
        if (step.otherOutputBefore) {
            printer.OtherOutputPrinted();
        }
        EXPECT_EQ(printer.Show(step.lines, {}), step.out) << step.what;
    }
}

TEST(ActivityPrinterTest, LogPrintsEachChangeOfASlotAtMostOnceASecond) {
    LogActivityPrinter printer;
    // Refreshes every 200 ms. Slot 2's rate changes on every refresh up to refresh 12 and ends at
    // 18; slot 4 never changes and ends at 3; slot 7 appears at 4 and stays.
    auto state = [](int refresh) {
        Lines lines;
        if (refresh < 18) {
            lines.push_back({2, "rate " + std::to_string(std::min(refresh, 12))});
        }
        if (refresh < 3) {
            lines.push_back({4, "steady"});
        }
        if (refresh >= 4) {
            lines.push_back({7, "connecting"});
        }
        return lines;
    };
    const std::map<int, std::string> printed = {
        {0, "#2 rate 0\n#4 steady\n"},
        {4, "#7 connecting\n"},        // a slot of its own is not held back by slot 2
        {5, "#2 rate 5\n#4 ended\n"},  // slot 4's end waited for slot 4's second
        {10, "#2 rate 10\n"},
        {15, "#2 rate 12\n"},  // the last change, though the table has not changed since
        {20, "#2 ended\n"},
    };
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (int refresh = 0; refresh <= 30; ++refresh) {
        const auto found = printed.find(refresh);
        EXPECT_EQ(printer.Show(state(refresh), start + refresh * 200ms),
                  found != printed.end() ? found->second : "")
            << "refresh " << refresh;
    }
}

}  // namespace
