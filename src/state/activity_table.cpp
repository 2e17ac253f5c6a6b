// The activity table.
#include "state/activity_table.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace ActivityTable {
namespace {

std::mutex tableMutex;
bool slotBusy[kSlots];
char slotText[kSlots][kTextSize];
int lingeringSlot = -1;  // see Linger
// Read before the lock is taken, so that an idle front end costs one load per tick.
std::atomic<bool> activityChanged{false};

class VectorSink : public LineSink {
public:
    explicit VectorSink(std::vector<std::string>& lines) : lines_(lines) {}
    void RemoveAllLines() override { lines_.clear(); }
    void AddLine(std::string_view line) override { lines_.emplace_back(line); }

private:
    std::vector<std::string>& lines_;
};

}  // namespace

// Lock held.
void EndLingering() {
    if (lingeringSlot >= 0) {
        slotBusy[lingeringSlot] = false;
        lingeringSlot = -1;
        activityChanged = true;
    }
}

int Acquire() {
    std::lock_guard lock(tableMutex);
    EndLingering();
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!slotBusy[slot]) {
            slotBusy[slot] = true;
            return slot;
        }
    }
    return -1;
}

void SetText(int slot, std::string_view text) {
    if (slot < 0 || slot >= kSlots) {
        return;
    }
    std::lock_guard lock(tableMutex);
    std::size_t length = std::min(text.size(), static_cast<std::size_t>(kTextSize - 1));
    std::memcpy(slotText[slot], text.data(), length);
    slotText[slot][length] = '\0';
    activityChanged = true;
}

void Release(int slot) {
    if (slot < 0 || slot >= kSlots) {
        return;
    }
    std::lock_guard lock(tableMutex);
    slotBusy[slot] = false;
    if (slot == lingeringSlot) {
        lingeringSlot = -1;
    }
    activityChanged = true;
}

void Linger(int slot) {
    if (slot < 0 || slot >= kSlots) {
        return;
    }
    std::lock_guard lock(tableMutex);
    if (slot != lingeringSlot) {
        EndLingering();
    }
    lingeringSlot = slot;
}

bool CopyTo(LineSink& sink) {
    if (!activityChanged) {
        return false;
    }
    std::lock_guard lock(tableMutex);
    sink.RemoveAllLines();
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slotBusy[slot]) {
            sink.AddLine(slotText[slot]);
        }
    }
    activityChanged = false;
    return true;
}

bool CopyTo(std::vector<std::string>& lines) {
    VectorSink sink(lines);
    return CopyTo(sink);
}

bool CopyTo(std::vector<SlotText>& lines) {
    if (!activityChanged) {
        return false;
    }
    std::lock_guard lock(tableMutex);
    lines.clear();
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slotBusy[slot]) {
            lines.push_back({slot, slotText[slot]});
        }
    }
    activityChanged = false;
    return true;
}

bool Shows(std::string_view text) {
    std::lock_guard lock(tableMutex);
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slotBusy[slot] && text == slotText[slot]) {
            return true;
        }
    }
    return false;
}

void ClearBusyFlags() {
    std::lock_guard lock(tableMutex);
    std::memset(slotBusy, 0, sizeof slotBusy);
    lingeringSlot = -1;
}

}  // namespace ActivityTable
