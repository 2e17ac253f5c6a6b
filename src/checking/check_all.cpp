// The check-all batch.
#include "checking/check_all.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "checking/connect_back.h"
#include "checking/local_identity.h"
#include "checking/proxy_tester.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/ordering.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "state/threads.h"
#include "state/user_messages.h"

std::atomic<bool> testingInProgress{false};

namespace {

// `tested` and `inUse` cross threads without the list lock: the batch reads them for every record
// while the tests of some records end.
static_assert(offsetof(ProxyRecord, inUse) % std::atomic_ref<int32_t>::required_alignment == 0);

bool Tested(ProxyRecord& record) {
    return std::atomic_ref<uint8_t>(record.tested).load(std::memory_order_acquire) != 0;
}
int32_t InUse(ProxyRecord& record) {
    return std::atomic_ref<int32_t>(record.inUse).load(std::memory_order_acquire);
}

// Marks a record's test as ended. `tested` comes first, so that the admission loop never sees the
// record free and untested and starts it again.
void EndTest(ProxyRecord& record) {
    std::atomic_ref<uint8_t>(record.tested).store(1, std::memory_order_release);
    std::atomic_ref<int32_t>(record.inUse).fetch_sub(1, std::memory_order_acq_rel);
}

// What the batch and its test threads share. A test works on a copy of its record and hands the
// results back here, under the batch's lock, unless the batch has stopped waiting for it; so once
// the batch has given up on a late test, no thread writes into the list behind its back.
struct Batch {
    std::mutex mutex;
    std::condition_variable changed;
    ProxyRecord* records = nullptr;  // the list's array, fixed while the batch holds the list lock
    int live = 0;                    // tests started and not yet handed back
    uint64_t ended = 0;              // tests handed back so far
    bool abandoned = false;          // the batch stopped waiting: late results are dropped
};

void HandBack(Batch& batch, int32_t index, const ProxyRecord& result) {
    std::lock_guard lock(batch.mutex);
    if (!batch.abandoned) {
        ProxyRecord& record = batch.records[index];
        record.responding = result.responding;
        record.anonymous = result.anonymous;
        record.pingMs = result.pingMs;
        std::memcpy(record.ipText, result.ipText, sizeof record.ipText);
        record.address = result.address;
        EndTest(record);
    }
    --batch.live;
    ++batch.ended;
    batch.changed.notify_all();
}

bool StartTest(const std::shared_ptr<Batch>& batch, int32_t index) {
    ProxyRecord work = batch->records[index];
    {
        std::lock_guard lock(batch->mutex);
        ++batch->live;
    }
    bool started = StartDetachedThread(
        [batch, index, work]() mutable {
            TestProxy(work);
            HandBack(*batch, index, work);
        },
        kWorkerStackBytes);
    if (!started) {
        std::lock_guard lock(batch->mutex);
        --batch->live;
    }
    return started;
}

// Waits up to one pass interval, or less when a test ends first.
void WaitForPass(Batch& batch, uint64_t& seenEnded) {
    std::unique_lock lock(batch.mutex);
    batch.changed.wait_for(lock, std::chrono::milliseconds(kBatchPassMs),
                           [&] { return batch.ended != seenEnded; });
    seenEnded = batch.ended;
}

// Waits for the tests still running (after a quit they stop within TimeOut; normally none is
// left), then stops accepting their results. Records whose tests are given up get their
// admission back and stay untested.
void FinishTests(Batch& batch, int32_t count) {
    std::unique_lock lock(batch.mutex);
    auto bound = std::chrono::milliseconds(static_cast<int64_t>(std::max(TimeOut.load(), 0)) * 1000 +
                                           kLateTestGraceMs);
    batch.changed.wait_for(lock, bound, [&] { return batch.live == 0; });
    batch.abandoned = true;
    for (int32_t i = 0; i < count; ++i) {
        ProxyRecord& record = batch.records[i];
        if (!record.tested && record.inUse > 0) {
            record.inUse -= 1;
        }
    }
}

struct TestAllOutcome {
    bool interrupted = false;
    int failedStarts = 0;
};

// The part of the batch that holds the list lock: reset, admission, waiting, duplicate pass.
TestAllOutcome TestAll(int slot) {
    TestAllOutcome outcome;
    ProxyListLock lock;
    const int32_t count = ProxyList::Count();
    ActivityTable::SetText(slot, ProgressText(0, count));
    auto batch = std::make_shared<Batch>();
    batch->records = ProxyList::Records();
    for (int32_t i = 0; i < count; ++i) {
        ProxyRecord& record = batch->records[i];
        record.inUse = 0;
        record.tested = 0;
        record.responding = 0;
        record.anonymous = 0;
    }
    int32_t first = 0;
    int32_t shown = -1;
    uint64_t seenEnded = 0;
    while (!quitFlag && first < count) {
        first = FirstUntested(batch->records, count, first);
        outcome.failedStarts += AdmitTests(batch->records, count, first, MaxThreads,
                                           [&batch](int32_t index) { return StartTest(batch, index); });
        if (first != shown) {
            ActivityTable::SetText(slot, ProgressText(first, count));
            shown = first;
        }
        WaitForPass(*batch, seenEnded);
    }
    outcome.interrupted = first < count;
    FinishTests(*batch, count);
    DemoteDuplicates(batch->records, count);
    return outcome;
}

}  // namespace

std::string ProgressText(int32_t first, int32_t count) {
    return "testing remote proxies (" + std::to_string(first) + "/" + std::to_string(count) + ")";
}

int32_t FirstUntested(ProxyRecord* records, int32_t count, int32_t first) {
    while (first < count && Tested(records[first])) {
        ++first;
    }
    return first;
}

int AdmitTests(ProxyRecord* records, int32_t count, int32_t first, int32_t maxThreads,
               const std::function<bool(int32_t index)>& start) {
    // A stored MaxThreads below 0 would admit nothing and leave the batch waiting for ever.
    maxThreads = std::max(maxThreads, 0);
    int failed = 0;
    int32_t seen = 0;
    for (int32_t i = first; i < count; ++i) {
        ProxyRecord& record = records[i];
        if (Tested(record)) {
            continue;
        }
        if (seen > maxThreads) {
            break;
        }
        ++seen;
        if (InUse(record) > 0) {
            continue;  // its test runs
        }
        std::atomic_ref<int32_t>(record.inUse).fetch_add(1, std::memory_order_acq_rel);
        if (!start(i)) {
            // Without a thread the record would stay admitted for ever: end it as a test that
            // could not set up its socket ends.
            record.pingMs = kNoAnswerMs;
            EndTest(record);
            ++failed;
        }
    }
    return failed;
}

void DemoteDuplicates(ProxyRecord* records, int32_t count) {
    std::unordered_set<uint64_t> kept;
    for (int32_t i = 0; i < count; ++i) {
        ProxyRecord& record = records[i];
        if (!record.responding) {
            continue;
        }
        uint64_t endpoint = static_cast<uint64_t>(record.address) << 32 | static_cast<uint32_t>(record.port);
        if (!kept.insert(endpoint).second) {
            record.responding = 0;
        }
    }
}

CheckAllResult CheckAllProxies() {
    if (testingInProgress.exchange(true)) {
        ShowUserMessage(kAppCaption, MessageIcon::Error, kAlreadyTestingText, true);
        return CheckAllResult::AlreadyRunning;
    }
    const int slot = ActivityTable::Acquire();
    ActivityTable::SetText(slot, kWaitingOnlineText);
    CheckAllResult result = CheckAllResult::Checked;
    TestAllOutcome outcome;
    if (!DiscoverLocalIdentity()) {
        result = CheckAllResult::Interrupted;
    } else if (!StartConnectBackListener()) {
        result = CheckAllResult::ListenerFailed;
    } else {
        outcome = TestAll(slot);
        if (outcome.interrupted) {
            result = CheckAllResult::Interrupted;
        }
    }
    StopConnectBackListener();
    SortProxyList();
    if (outcome.failedStarts > 0) {
        // Shown only now: nobody waits for the user while holding the list lock.
        ShowUserMessage(kAppCaption, MessageIcon::Error,
                        "Could not start a test thread for " + std::to_string(outcome.failedStarts) +
                            " proxies (the system has no more threads to give); they are marked as not "
                            "responding.",
                        true);
    }
    ActivityTable::Release(slot);
    testingInProgress = false;
    return result;
}

bool StartCheckAllProxies() {
    return StartDetachedThread([] { CheckAllProxies(); }, kWorkerStackBytes);
}
