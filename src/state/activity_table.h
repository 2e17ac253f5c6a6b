// The activity table: 100 status lines that workers publish (a relayed connection, a check-all
// batch) and the front end copies into its status list when something changed. Fixed storage,
// no allocation; one short-held lock that is never held while another lock is taken.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ActivityTable {

inline constexpr int kSlots = 100;
inline constexpr int kTextSize = 1024;  // a text holds at most 1023 characters

// Where CopyTo puts the busy lines: the main window's status list, the terminal, a test.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void RemoveAllLines() = 0;
    virtual void AddLine(std::string_view line) = 0;
};

// Takes the lowest free slot and returns its index, or -1 when all are busy. The slot's old
// text stays until the worker sets one; the change flag is not set.
int Acquire();

// Sets the slot's text (cut to 1023 characters) and the change flag. Slot -1 does nothing.
void SetText(int slot, std::string_view text);

// Gives the slot back and sets the change flag. Slot -1 does nothing.
void Release(int slot);

// Hands the slot over to the table (the caller no longer releases it): its line stays until the next
// activity, that is until any slot is taken (or the slot is released), and then goes by itself. For a line
// that tells how something ended ("3 of 10 proxies work"). A line that lingered before goes now. Slot -1 does
// nothing.
void Linger(int slot);

// When something changed since the last copy: replaces the sink's lines with the texts of the
// busy slots in slot order, clears the change flag and returns true. Otherwise returns false
// at once and leaves the sink alone.
bool CopyTo(LineSink& sink);
bool CopyTo(std::vector<std::string>& lines);

// A busy slot's text with the slot's index, which stays the same while the worker holds it.
struct SlotText {
    int slot;
    std::string text;
    bool operator==(const SlotText&) const = default;
};

// As CopyTo, but each line keeps its slot index, so that a front end can tell the lines apart.
bool CopyTo(std::vector<SlotText>& lines);

// Whether a busy slot holds exactly `text` now. Leaves the change flag alone.
bool Shows(std::string_view text);

// Marks every slot free (start-up, before any worker runs).
void ClearBusyFlags();

}  // namespace ActivityTable
