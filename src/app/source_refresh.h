// The background refresh of the list's sources: with "Auto-update proxy list" on, every
// SourcesRefreshHours each source address is downloaded again and the proxies the list lacks are
// appended (nothing is deleted, disabled records stay disabled). The background re-check tests
// the new ones at its next round; when it is off, they are tested at once, and only they.
#pragma once

#include <cstdint>

// When refreshes are due: one interval after the refresh is on (or after the last one), the
// interval following SourcesRefreshHours as it changes.
class SourceSchedule {
public:
    // Whether a refresh is due at `nowMs`; otherwise `waitMs` says how long until it is.
    bool Due(uint32_t nowMs, bool on, int32_t hours, uint32_t& waitMs);
    // The refresh that Due asked for ended at `nowMs`.
    void Ended(uint32_t nowMs);

private:
    bool armed_ = false;
    uint32_t lastMs_ = 0;
};

struct SourceRefreshOutcome {
    int32_t added = 0;   // records appended from all sources
    int32_t failed = 0;  // sources that could not be downloaded or imported
};

// One refresh of every source now, in the calling thread (which runs an event loop of its own
// meanwhile; the process needs a QCoreApplication). A source that fails leaves the list as it
// was and says why through UserMessages, once until it works again. The new records go to the
// re-check as above.
SourceRefreshOutcome RefreshSourcesNow();

// Starts the refresh on a thread of its own unless it runs; it runs until quitFlag is set. False
// when no thread could be started.
bool StartSourceRefresh();

// Has the refresh look at the clock and the settings now (the options after a change, tests that
// move the clock).
void WakeSourceRefresh();

// Whether the refresh thread runs; once quitFlag is set it ends within a second, or when the
// refresh it runs ends.
bool SourceRefreshRunning();

// How many times the refresh thread has looked at its schedule, and how many refreshes ended.
uint64_t SourceRefreshLooks();
uint64_t SourceRefreshesEnded();
// Grows whenever a refresh appended records: the list page refills its table when it changes.
uint64_t SourceRefreshAppends();
