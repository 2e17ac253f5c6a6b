// How the terminal front end shows the activity lines: a block redrawn in place on a terminal, a
// log of changed lines when standard output is a file or a pipe. Each line carries its slot number,
// so that the lines of many connections can be told apart.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "state/activity_table.h"

class ActivityPrinter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~ActivityPrinter() = default;
    // Called on every refresh with the table's busy lines as last read; returns the text to write
    // to standard output (empty when nothing is to be shown).
    virtual std::string Show(const std::vector<ActivityTable::SlotText>& lines, TimePoint now) = 0;
    // Something else was written below the last output (a message, the listening line).
    virtual void OtherOutputPrinted() {}
};

struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

// The size of the terminal on standard output, 80 by 24 where it cannot be read.
TerminalSize StdoutTerminalSize();

// Like `top`: the lines as one block that each change rewrites in place. Lines are cut to the
// terminal's width, so that none wraps and the block's height is its line count; a block taller
// than the terminal allows ends with "... and N more".
class InPlaceActivityPrinter : public ActivityPrinter {
public:
    explicit InPlaceActivityPrinter(std::function<TerminalSize()> size = StdoutTerminalSize);
    std::string Show(const std::vector<ActivityTable::SlotText>& lines, TimePoint now) override;
    // The next block starts below, leaving the old block and what followed it on the screen.
    void OtherOutputPrinted() override { shownRows_ = 0; }

private:
    std::function<TerminalSize()> size_;
    std::vector<ActivityTable::SlotText> drawn_;
    bool anyDrawn_ = false;
    int shownRows_ = 0;  // rows of the block right above the cursor; 0 when none is there
};

// For a log reader: a line is printed when its text differs from what was last printed for its
// slot, at most once a second per slot, so that a rate changing on every refresh does not flood
// the log. A slot given back is reported once as ended.
class LogActivityPrinter : public ActivityPrinter {
public:
    std::string Show(const std::vector<ActivityTable::SlotText>& lines, TimePoint now) override;

private:
    struct Printed {
        bool busy = false;  // the last line printed for the slot was a text, not its end
        std::string text;
        bool everPrinted = false;
        TimePoint at;
    };
    std::array<Printed, ActivityTable::kSlots> printed_{};
};
