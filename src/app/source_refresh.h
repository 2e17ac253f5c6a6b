// The background refresh of the list's sources: with "Auto-update proxy list" on, every
// SourcesRefreshHours each source address is downloaded again and the proxies the list lacks are
// appended (nothing is deleted, disabled records stay disabled). The background re-check tests
// the new ones at its next round; when it is off, they are tested at once, and only they.
#pragma once

#include <cstdint>

// When refreshes are due: one interval after the last one, the interval following
// SourcesRefreshHours as it changes. The last one may lie before this run (Arm); a schedule turned
// on without being armed counts from that moment.
class SourceSchedule {
public:
    // Counts from a refresh `sinceLastMs` before `nowMs`.
    void Arm(uint32_t nowMs, uint32_t sinceLastMs);
    bool Armed() const { return armed_; }
    // Whether a refresh is due at `nowMs`; otherwise `waitMs` says how long until it is. Turning
    // the refresh off disarms the schedule.
    bool Due(uint32_t nowMs, bool on, int32_t hours, uint32_t& waitMs);
    // The refresh that Due asked for ended at `nowMs`.
    void Ended(uint32_t nowMs);
    // The refresh that Due asked for could not run now: it is due again `retryMs` after `nowMs`,
    // or at the interval's end if that comes sooner.
    void Postpone(uint32_t nowMs, uint32_t retryMs, int32_t hours);

private:
    bool armed_ = false;
    uint32_t lastMs_ = 0;
};

struct SourceRefreshOutcome {
    int32_t added = 0;     // records appended from all sources
    int32_t failed = 0;    // sources that could not be downloaded or imported
    bool skipped = false;  // not run: a check of all proxies was running, or the program ends
};

// How long ago the last refresh of any run ended, from the time kept in the settings store (group
// [Sources]), at most `mostMs`. With no time kept yet, now is kept as the start of the schedule
// and 0 returned, so that a program that never runs a whole interval still refreshes in a later run.
uint32_t MsSinceLastRefresh(uint32_t mostMs);
// Keeps now as the end of the last refresh.
void RememberRefresh();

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
