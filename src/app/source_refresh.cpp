// The background refresh of the list's sources.
#include "app/source_refresh.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "checking/recheck.h"
#include "listing/list_download.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/settings.h"
#include "state/threads.h"
#include "state/user_messages.h"

namespace {

constexpr uint32_t kMsPerHour = 3600u * 1000u;
// The longest the thread waits before it looks at the clock, the settings and quitFlag again.
constexpr uint32_t kLookMs = 1000;
// A refresh that met a check of all proxies is tried again this much later.
constexpr uint32_t kRetryMs = 60u * 1000u;
// Where the end of the last refresh is kept between runs, in seconds since 1970 (UTC).
constexpr const char* kKeptGroup = "Sources";
constexpr const char* kLastRefreshKey = "LastRefresh";
// TLS and the event loop want more than a test thread's stack.
constexpr std::size_t kRefreshStackBytes = 2 * 1024 * 1024;

struct Waits {
    std::mutex mutex;
    std::condition_variable wakeUp;
    bool wakeAsked = false;  // under mutex
    // The sources whose failure has been said, until they work again; one refresh at a time.
    std::mutex refreshMutex;
    std::set<std::string> failing;  // under refreshMutex
};
Waits& TheWaits() {
    static Waits* waits = new Waits;  // never destroyed: the thread may still wait at exit
    return *waits;
}

std::atomic<bool> running{false};
std::atomic<uint64_t> looks{0};
std::atomic<uint64_t> ended{0};
std::atomic<uint64_t> appends{0};

int64_t WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int32_t IntervalHours() {
    return std::clamp(SourcesRefreshHours.load(), kSourcesRefreshHoursLeast, kSourcesRefreshHoursMost);
}

void RefreshLoop() {
    SourceSchedule schedule;
    while (!quitFlag) {
        uint32_t waitMs = kLookMs;
        const bool on = AutoUpdateList != 0 && !ListSources().empty();
        if (on && !schedule.Armed()) {
            schedule.Arm(NowMs(),
                         MsSinceLastRefresh(static_cast<uint32_t>(kSourcesRefreshHoursMost) * kMsPerHour));
        }
        const bool due = schedule.Due(NowMs(), on, SourcesRefreshHours.load(), waitMs);
        ++looks;
        if (due) {
            if (RefreshSourcesNow().skipped) {
                schedule.Postpone(NowMs(), kRetryMs, IntervalHours());
            } else {
                schedule.Ended(NowMs());
                RememberRefresh();
            }
            ++ended;
            continue;
        }
        Waits& waits = TheWaits();
        std::unique_lock lock(waits.mutex);
        waits.wakeUp.wait_for(lock, std::chrono::milliseconds(std::min(waitMs, kLookMs)),
                              [&waits] { return waits.wakeAsked; });
        waits.wakeAsked = false;
    }
}

}  // namespace

void SourceSchedule::Arm(uint32_t nowMs, uint32_t sinceLastMs) {
    armed_ = true;
    lastMs_ = nowMs - sinceLastMs;  // the clock wraps; so does this
}

bool SourceSchedule::Due(uint32_t nowMs, bool on, int32_t hours, uint32_t& waitMs) {
    if (!on) {
        armed_ = false;
        waitMs = kLookMs;
        return false;
    }
    if (!armed_) {
        Arm(nowMs, 0);
    }
    hours = std::clamp(hours, kSourcesRefreshHoursLeast, kSourcesRefreshHoursMost);
    const int32_t left = static_cast<int32_t>(lastMs_ + static_cast<uint32_t>(hours) * kMsPerHour - nowMs);
    if (left > 0) {
        waitMs = static_cast<uint32_t>(left);
        return false;
    }
    return true;
}

void SourceSchedule::Ended(uint32_t nowMs) {
    lastMs_ = nowMs;
}

void SourceSchedule::Postpone(uint32_t nowMs, uint32_t retryMs, int32_t hours) {
    const uint32_t intervalMs = static_cast<uint32_t>(hours) * kMsPerHour;
    lastMs_ = nowMs + std::min(retryMs, intervalMs) - intervalMs;
}

uint32_t MsSinceLastRefresh(uint32_t mostMs) {
    const std::map<std::string, std::string> kept = ReadStoreGroup(kKeptGroup);
    const auto last = kept.find(kLastRefreshKey);
    int64_t lastSeconds = 0;
    bool known = false;
    if (last != kept.end()) {
        try {
            std::size_t used = 0;
            lastSeconds = std::stoll(last->second, &used);
            known = used == last->second.size();
        } catch (const std::exception&) {
        }
    }
    if (!known) {
        RememberRefresh();
        return 0;
    }
    // A clock set back counts as a refresh just now.
    const int64_t since = std::max<int64_t>(WallSeconds() - lastSeconds, 0);
    return static_cast<uint32_t>(std::min<int64_t>(since * 1000, mostMs));
}

void RememberRefresh() {
    WriteStoreGroup(kKeptGroup, {{kLastRefreshKey, std::to_string(WallSeconds())}});
}

SourceRefreshOutcome RefreshSourcesNow() {
    SourceRefreshOutcome outcome;
    Waits& waits = TheWaits();
    std::lock_guard only(waits.refreshMutex);
    // A check of all proxies refuses imports: the schedule tries again a little later.
    if (testingInProgress) {
        outcome.skipped = true;
        return outcome;
    }
    std::vector<std::string> added;
    for (const std::string& source : ListSources()) {
        if (quitFlag) {
            outcome.skipped = true;
            return outcome;
        }
        const DownloadOutcome downloaded = ImportFromAddress(
            source, ImportMode::OnlyNew, [](int64_t, int64_t) { return !quitFlag; }, &added);
        if (downloaded.status == DownloadStatus::Canceled) {
            outcome.skipped = true;
            return outcome;
        }
        if (downloaded.status != DownloadStatus::Done) {
            ++outcome.failed;
            if (waits.failing.insert(source).second) {
                ShowUserMessage(kAppCaption, MessageIcon::Warning,
                                downloaded.message + ". The list is left as it was.", false);
            }
            continue;
        }
        waits.failing.erase(source);
    }
    outcome.added = static_cast<int32_t>(added.size());
    if (added.empty()) {
        return outcome;
    }
    ++appends;
    if (RecheckMinutes > 0 && BackgroundRecheckRunning()) {
        RecheckAlso(added);
    } else {
        TestProxiesNow(added);
    }
    return outcome;
}

bool StartSourceRefresh() {
    if (running.exchange(true)) {
        return true;
    }
    if (!StartDetachedThread(
            [] {
                RefreshLoop();
                running = false;
            },
            kRefreshStackBytes)) {
        running = false;
        return false;
    }
    return true;
}

void WakeSourceRefresh() {
    Waits& waits = TheWaits();
    std::lock_guard lock(waits.mutex);
    waits.wakeAsked = true;
    waits.wakeUp.notify_all();
}

bool SourceRefreshRunning() {
    return running;
}

uint64_t SourceRefreshLooks() {
    return looks;
}

uint64_t SourceRefreshesEnded() {
    return ended;
}

uint64_t SourceRefreshAppends() {
    return appends;
}
