// The background re-check.
#include "checking/recheck.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "checking/check_all.h"
#include "checking/connect_back.h"
#include "checking/local_identity.h"
#include "checking/proxy_tester.h"
#include "state/activity_table.h"
#include "state/allocation.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/ordering.h"
#include "state/proxy_health.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "state/threads.h"

namespace {

// Records looked at per hold of the list lock while a round picks its proxies: a list of millions
// never keeps a browser connection waiting for the whole walk.
constexpr int32_t kWalkStep = 4096;

// The largest random number the generator gives.
constexpr int32_t kRandomTop = 32767;

// A proxy a round tests: enough to test it and to find its record again.
struct Candidate {
    std::string host;
    int32_t port;
    uint32_t address;  // its record's when the round picked it: the endpoint of its health notes
};

// What a round and its test threads share; each test hands its verdict back as it ends.
struct Round {
    std::vector<Candidate> candidates;
    std::unique_ptr<std::atomic<TestState>[]> states;
    int32_t mode = 0;
    // Guards the counts below; taken after the list lock, never before it.
    std::mutex mutex;
    std::condition_variable changed;
    int32_t ended = 0;
    int32_t tested = 0;
    int32_t working = 0;
    bool verdictChanged = false;
};

// What the background thread waits on, and the lock that lets one round run at a time, whether
// that thread or a caller of RunRecheckRound starts it. Never destroyed: the thread may still be
// waiting while the process ends.
struct Waits {
    std::mutex roundMutex;
    std::mutex wakeMutex;
    std::condition_variable wakeUp;
    bool wakeAsked = false;  // under wakeMutex
};
Waits& TheWaits() {
    static Waits* waits = new Waits;
    return *waits;
}

std::atomic<bool> loopRunning{false};
std::atomic<uint64_t> looks{0};
std::atomic<uint64_t> roundsBegun{0};
std::atomic<uint64_t> roundsSkipped{0};

// The proxies of this round: each record marked working whose endpoint carried no connection
// since the last round, and each demoted record whose back-off has run out; an endpoint once.
// Without memory for more, the round tests those it has.
std::vector<Candidate> PickProxies(const HealthRound& health) {
    std::vector<Candidate> picked;
    std::unordered_set<uint64_t> taken;
    try {
        for (int32_t from = 0;; from += kWalkStep) {
            ProxyReadLock lock;
            const int32_t count = ProxyList::Count();
            if (from >= count) {
                break;
            }
            const ProxyRecord* records = ProxyList::Records();
            const int32_t to = count - from > kWalkStep ? from + kWalkStep : count;
            for (int32_t i = from; i < to; ++i) {
                const ProxyRecord& record = records[i];
                const uint64_t key = EndpointKey(record.address, record.port);
                const bool wanted =
                    record.responding ? health.served.count(key) == 0 : health.due.count(key) != 0;
                if (wanted && taken.insert(key).second) {
                    picked.push_back({std::string(record.host, strnlen(record.host, sizeof record.host)),
                                      record.port, record.address});
                }
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return picked;
}

// The proxies that RecheckAlso handed over for the next round.
struct Pending {
    std::mutex mutex;
    std::vector<Candidate> candidates;
};
Pending& ThePending() {
    static Pending* pending = new Pending;
    return *pending;
}

// Adds the handed-over proxies to a round's, each endpoint once.
void TakePending(std::vector<Candidate>& candidates) {
    std::vector<Candidate> more;
    {
        Pending& pending = ThePending();
        std::lock_guard lock(pending.mutex);
        more.swap(pending.candidates);
    }
    for (Candidate& candidate : more) {
        const bool known = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& other) {
            return other.port == candidate.port && other.host == candidate.host;
        });
        if (!known) {
            candidates.push_back(std::move(candidate));
        }
    }
}

// The record a candidate stands for: the first of its endpoint when that one still has its host,
// else the first record of the same host and port. List lock held.
ProxyRecord* CandidateRecord(const Candidate& candidate) {
    auto same = [&candidate](const ProxyRecord& record) {
        return record.port == candidate.port &&
               std::strncmp(record.host, candidate.host.c_str(), sizeof record.host) == 0;
    };
    ProxyRecord* record = FindByEndpoint(candidate.address, candidate.port);
    if (record != nullptr && same(*record)) {
        return record;
    }
    ProxyRecord* records = ProxyList::Records();
    const int32_t count = ProxyList::Count();
    for (int32_t i = 0; i < count; ++i) {
        if (same(records[i])) {
            return &records[i];
        }
    }
    return nullptr;
}

// Writes a verdict as a check of all proxies does, and notes it in the proxy's live health.
// A verdict that comes once a check of all proxies has begun, or the program quits, is dropped:
// that check resets and tests every record itself, and a test cut short by the quit says nothing.
void HandBack(Round& round, int32_t index, const ProxyRecord& result, TestFailure failure) {
    const Candidate& candidate = round.candidates[static_cast<std::size_t>(index)];
    bool reached = false;
    bool changed = false;
    {
        // Found through the endpoint index that readers keep; the same lock is taken again as a
        // changer only when the verdict changes what the selection derives from the list.
        ProxyReadLock read;
        ProxyRecord* record = quitFlag || testingInProgress ? nullptr : CandidateRecord(candidate);
        if (record != nullptr) {
            reached = true;
            changed = record->responding != result.responding || record->anonymous != result.anonymous ||
                      record->address != result.address ||
                      std::memcmp(record->ipText, result.ipText, sizeof record->ipText) != 0;
            if (changed) {
                ProxyListLock change;
                record->responding = result.responding;
                record->anonymous = result.anonymous;
                record->address = result.address;
                std::memcpy(record->ipText, result.ipText, sizeof record->ipText);
                record->pingMs = result.pingMs;
                record->tested = 1;
            } else {
                // Nothing that an index is built from: the browser's next connection rebuilds none.
                ProxyUseLock use;
                record->pingMs = result.pingMs;
                record->tested = 1;
            }
            if (failure == TestFailure::None) {
                NoteProxyTested(candidate.address, candidate.port, true);
                NoteProxyTested(result.address, candidate.port, true);
            } else {
                // Under the endpoint the record has now, which the next round looks it up by.
                NoteRecheckFailure(record->address, record->port, TestFailureText(failure));
            }
        }
    }
    std::lock_guard lock(round.mutex);
    if (reached) {
        ++round.tested;
        round.working += failure == TestFailure::None ? 1 : 0;
        round.verdictChanged = round.verdictChanged || changed;
    }
    ++round.ended;
    round.states[index].store(TestState::Ended, std::memory_order_release);
    round.changed.notify_all();
}

bool StartTest(const std::shared_ptr<Round>& round, int32_t index) {
    return StartDetachedThread(
        [round, index] {
            const Candidate& candidate = round->candidates[static_cast<std::size_t>(index)];
            ProxyRecord work;
            work.Clear();
            CopyField(work.host, candidate.host.c_str());
            work.port = candidate.port;
            const TestFailure failure = TestProxy(work, round->mode);
            HandBack(*round, index, work, failure);
        },
        kWorkerStackBytes);
}

// Runs the round's tests, kRecheckTestsAtOnce at a time, until all have ended; none is started
// once a check of all proxies begins or the program quits. Returns when every started one ended.
void TestAll(const std::shared_ptr<Round>& round) {
    const int32_t count = static_cast<int32_t>(round->candidates.size());
    const int slot = ActivityTable::Acquire();
    int32_t started = 0;
    int32_t first = 0;
    int32_t shown = -1;
    int32_t seenEnded = 0;
    while (!quitFlag && !testingInProgress) {
        first = FirstUntested(round->states.get(), count, first);
        if (first >= count) {
            break;
        }
        AdmitTests(round->states.get(), count, first, kRecheckTestsAtOnce - 1, [&](int32_t index) {
            const bool running = StartTest(round, index);
            started += running ? 1 : 0;
            return running;
        });
        if (first != shown) {
            ActivityTable::SetText(
                slot, "re-checking proxies (" + std::to_string(first) + "/" + std::to_string(count) + ")");
            shown = first;
        }
        std::unique_lock lock(round->mutex);
        round->changed.wait_for(lock, std::chrono::milliseconds(kBatchPassMs),
                                [&] { return round->ended != seenEnded; });
        seenEnded = round->ended;
    }
    {
        // Every test ends within its own deadlines, sooner once the program quits.
        std::unique_lock lock(round->mutex);
        round->changed.wait(lock, [&] { return round->ended == started; });
    }
    ActivityTable::Release(slot);
}

void RecheckLoop(int32_t (*random)()) {
    RecheckSchedule schedule;
    const std::function<int32_t()> draw = random;
    while (!quitFlag) {
        const RecheckSchedule::Decision decision =
            schedule.Poll(NowMs(), RecheckMinutes.load(), testingInProgress.load(), draw);
        ++looks;
        if (decision.step == RecheckSchedule::Step::Round) {
            ++roundsBegun;
            RunRecheckRound();
            schedule.RoundEnded(NowMs(), draw);
            continue;
        }
        if (decision.step == RecheckSchedule::Step::Skip) {
            ++roundsSkipped;
            continue;
        }
        Waits& waits = TheWaits();
        std::unique_lock lock(waits.wakeMutex);
        waits.wakeUp.wait_for(lock, std::chrono::milliseconds(std::min(decision.waitMs, kRecheckLookMs)),
                              [&waits] { return waits.wakeAsked; });
        waits.wakeAsked = false;
    }
}

}  // namespace

uint32_t RecheckIntervalMs(int32_t minutes, int32_t random) {
    const int64_t interval = static_cast<int64_t>(std::max(minutes, 0)) * 60000;
    const int64_t spread = interval / 10;
    random = std::clamp(random, 0, kRandomTop);
    return static_cast<uint32_t>(interval - spread + 2 * spread * random / kRandomTop);
}

RecheckSchedule::Decision RecheckSchedule::Poll(uint32_t nowMs, int32_t minutes, bool checkAllRunning,
                                                const std::function<int32_t()>& random) {
    if (minutes <= 0) {
        armed_ = false;
        return {Step::Off, kRecheckLookMs};
    }
    if (!armed_) {
        Arm(nowMs, minutes, random);
    } else if (minutes != minutes_) {
        Arm(lastMs_, minutes, random);
    }
    const int32_t left = static_cast<int32_t>(dueMs_ - nowMs);
    if (left > 0) {
        return {Step::Wait, static_cast<uint32_t>(left)};
    }
    // The next interval begins now, whether this round runs or is skipped.
    Arm(nowMs, minutes, random);
    return {checkAllRunning ? Step::Skip : Step::Round, 0};
}

void RecheckSchedule::RoundEnded(uint32_t nowMs, const std::function<int32_t()>& random) {
    if (armed_) {
        Arm(nowMs, minutes_, random);
    }
}

void RecheckSchedule::Arm(uint32_t fromMs, int32_t minutes, const std::function<int32_t()>& random) {
    armed_ = true;
    minutes_ = minutes;
    lastMs_ = fromMs;
    dueMs_ = fromMs + RecheckIntervalMs(minutes, random());
}

namespace {

// A scheduled round (`given` null: the proxies PickProxies and RecheckAlso give, skipped while
// another round runs) or a test of the `given` proxies (after a round that runs).
RecheckOutcome RunRound(const std::vector<Candidate>* given) {
    RecheckOutcome outcome;
    outcome.skipped = true;
    std::unique_lock only(TheWaits().roundMutex, std::defer_lock);
    if (given != nullptr) {
        only.lock();
    } else {
        only.try_lock();
    }
    // AnonymityTestVia 3 is set only for a moment, by a single "Force to be valid" test.
    const int32_t mode = AnonymityTestVia.load();
    if (!only.owns_lock() || quitFlag || testingInProgress || mode < 0 || mode > 2) {
        return outcome;
    }
    auto round = std::make_shared<Round>();
    round->mode = mode;
    if (given != nullptr) {
        round->candidates = *given;
    } else {
        round->candidates = PickProxies(BeginHealthRound());
        TakePending(round->candidates);
    }
    const std::size_t count = round->candidates.size();
    if (count == 0) {
        outcome.skipped = false;
        return outcome;
    }
    round->states = AllocateArray<std::atomic<TestState>>(count);
    if (!round->states || !DiscoverLocalIdentity()) {
        return outcome;
    }
    if (mode == 0) {
        LearnPageSeenAddress();
    }
    if (!StartConnectBackListener()) {
        return outcome;
    }
    if (mode != 1 || connectBackActive) {
        outcome.skipped = false;
        TestAll(round);
    }
    StopConnectBackListener();
    bool sort = false;
    {
        std::lock_guard lock(round->mutex);
        outcome.tested = round->tested;
        outcome.working = round->working;
        sort = round->verdictChanged;
    }
    if (sort) {
        SortProxyList();
    }
    return outcome;
}

// "host:port" as a candidate; the address is found by host and port when its verdict comes.
std::vector<Candidate> Candidates(const std::vector<std::string>& endpoints) {
    std::vector<Candidate> candidates;
    for (const std::string& endpoint : endpoints) {
        const std::size_t colon = endpoint.rfind(':');
        if (colon != std::string::npos && colon > 0) {
            candidates.push_back({endpoint.substr(0, colon), std::atoi(endpoint.c_str() + colon + 1), 0});
        }
    }
    return candidates;
}

}  // namespace

RecheckOutcome RunRecheckRound() {
    return RunRound(nullptr);
}

void RecheckAlso(const std::vector<std::string>& endpoints) {
    std::vector<Candidate> more = Candidates(endpoints);
    Pending& pending = ThePending();
    std::lock_guard lock(pending.mutex);
    pending.candidates.insert(pending.candidates.end(), more.begin(), more.end());
}

RecheckOutcome TestProxiesNow(const std::vector<std::string>& endpoints) {
    const std::vector<Candidate> candidates = Candidates(endpoints);
    return RunRound(&candidates);
}

bool StartBackgroundRecheck(int32_t (*random)()) {
    if (loopRunning.exchange(true)) {
        return true;
    }
    if (!StartDetachedThread(
            [random] {
                RecheckLoop(random);
                loopRunning = false;
            },
            kWorkerStackBytes)) {
        loopRunning = false;
        return false;
    }
    return true;
}

void WakeBackgroundRecheck() {
    Waits& waits = TheWaits();
    std::lock_guard lock(waits.wakeMutex);
    waits.wakeAsked = true;
    waits.wakeUp.notify_all();
}

bool BackgroundRecheckRunning() {
    return loopRunning;
}

uint64_t RecheckLooks() {
    return looks;
}

uint64_t RecheckRoundsBegun() {
    return roundsBegun;
}

uint64_t RecheckRoundsSkipped() {
    return roundsSkipped;
}
