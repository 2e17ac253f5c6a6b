// The activity lines on standard output.
#include "headless/activity_printer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Rows the block leaves free below the terminal's height: the listening line above it and the
// line the cursor rests on, with one to spare, so that the block never scrolls itself away.
constexpr int kRowsKept = 3;

// The slowest pace at which one slot's line is repeated in a log.
constexpr auto kLogInterval = std::chrono::seconds(1);

std::string Numbered(const ActivityTable::SlotText& line) {
    return "#" + std::to_string(line.slot) + " " + line.text;
}

}  // namespace

TerminalSize StdoutTerminalSize() {
    TerminalSize size;
    winsize window{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0) {
        if (window.ws_col > 0) {
            size.columns = window.ws_col;
        }
        if (window.ws_row > 0) {
            size.rows = window.ws_row;
        }
    }
    return size;
}

InPlaceActivityPrinter::InPlaceActivityPrinter(std::function<TerminalSize()> size) : size_(std::move(size)) {}

std::string InPlaceActivityPrinter::Show(const std::vector<ActivityTable::SlotText>& lines, TimePoint) {
    // Before the first activity nothing is shown, not even "(idle)".
    if (anyDrawn_ ? lines == drawn_ : lines.empty()) {
        return {};
    }
    const TerminalSize size = size_();
    // A line that fills the last column leaves the cursor waiting to wrap, and some terminals wrap
    // at once: one column stays free, so that every line takes exactly one row.
    const std::size_t width = static_cast<std::size_t>(std::max(size.columns, 2) - 1);
    const std::size_t maxRows = static_cast<std::size_t>(std::max(size.rows - kRowsKept, 1));

    std::vector<std::string> block;
    if (lines.empty()) {
        block.push_back("(idle)");
    } else {
        const std::size_t shown = lines.size() <= maxRows ? lines.size() : maxRows - 1;
        for (std::size_t i = 0; i < shown; ++i) {
            block.push_back(Numbered(lines[i]));
        }
        if (shown < lines.size()) {
            block.push_back("... and " + std::to_string(lines.size() - shown) + " more");
        }
    }

    std::string out;
    if (shownRows_ > 0) {
        out += "\033[" + std::to_string(shownRows_) + "A";
    }
    out += "\r";
    for (const std::string& line : block) {
        out += line.substr(0, width) + "\033[K\n";
    }
    // Rows of a taller old block below the new one.
    out += "\033[J";
    shownRows_ = static_cast<int>(block.size());
    drawn_ = lines;
    anyDrawn_ = true;
    return out;
}

std::string LogActivityPrinter::Show(const std::vector<ActivityTable::SlotText>& lines, TimePoint now) {
    std::array<const std::string*, ActivityTable::kSlots> current{};
    for (const ActivityTable::SlotText& line : lines) {
        if (line.slot >= 0 && line.slot < ActivityTable::kSlots) {
            current[line.slot] = &line.text;
        }
    }
    std::string out;
    for (int slot = 0; slot < ActivityTable::kSlots; ++slot) {
        Printed& last = printed_[slot];
        const std::string* text = current[slot];
        const bool changed = text != nullptr ? !last.busy || last.text != *text : last.busy;
        // A change that comes too soon waits for a later refresh, which prints the text of then.
        if (!changed || (last.everPrinted && now - last.at < kLogInterval)) {
            continue;
        }
        if (text != nullptr) {
            out += Numbered({slot, *text}) + "\n";
            last.text = *text;
        } else {
            out += "#" + std::to_string(slot) + " ended\n";
            last.text.clear();
        }
        last.busy = text != nullptr;
        last.everPrinted = true;
        last.at = now;
    }
    return out;
}
