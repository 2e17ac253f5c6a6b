// The check-all batch.
#include "checking/check_all.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "checking/connect_back.h"
#include "checking/local_identity.h"
#include "checking/proxy_tester.h"
#include "state/activity_table.h"
#include "state/allocation.h"
#include "state/flags.h"
#include "state/ordering.h"
#include "state/proxy_health.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "state/threads.h"
#include "state/user_messages.h"

namespace {

// What the batch keeps of each record: enough to find it again, to test it and to put back its
// verdicts. A copy of the whole record would cost several times as much for a list of millions.
struct Entry {
    std::size_t host;  // where its host's text starts in the batch's `hosts`
    int32_t port;
    uint8_t responding;  // the verdicts it had when the batch found it
    uint8_t anonymous;
    TestFailure failure;  // why its test failed, as its result came in; under Batch::mutex
};

// What a batch and its test threads share. Each test works on a record of its own and hands the
// result back under the list lock as it ends; once the batch is closed, late results are dropped,
// so no test thread writes into the list behind the batch's back (duplicate pass, sort).
struct Batch {
    int32_t count = 0;
    std::unique_ptr<Entry[]> entries;  // in the order the list had when the batch began
    std::unique_ptr<char[]> hosts;     // every entry's host, each with its terminating zero
    std::unique_ptr<std::atomic<TestState>[]> states;
    // Guards `ended`, `closed` and the entries' `failure`. Taken after the list lock, never
    // before it.
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t ended = 0;   // results handed back so far
    bool closed = false;  // results are no longer taken

    const char* Host(int32_t index) const { return hosts.get() + entries[index].host; }
    // A record to test for the entry: its host and port; the test finds everything else.
    ProxyRecord TestRecord(int32_t index) const;
};

ProxyRecord Batch::TestRecord(int32_t index) const {
    ProxyRecord record;
    record.Clear();
    CopyField(record.host, Host(index));
    record.port = entries[index].port;
    return record;
}

// The side channel of the last closed batch's failure reasons: they are never stored in the
// records, so whoever shows the checked list asks here.
std::mutex lastFailuresMutex;
std::vector<FailureNote> lastFailures;
CheckTally lastTally;  // under lastFailuresMutex

// Guards the writes of checkAllTesting, which is set while the batch is between its reset of the
// records and their hand-over at its end, and so the one that decides what they hold. The
// shutdown waits for it to clear before it saves the list. Taken before the list lock (which
// SuspendSorting raises the flag under), never after it.
std::mutex listWorkMutex;
std::condition_variable listWorkEnded;

// Whether `record` is the proxy of the batch's entry `index`: the same host and port.
bool SameProxy(const ProxyRecord& record, const Batch& batch, int32_t index) {
    return record.port == batch.entries[index].port &&
           std::strncmp(record.host, batch.Host(index), sizeof record.host) == 0;
}

// The batch's copy of what it needs from the list, or nullptr when that does not fit in memory.
// List lock held.
std::shared_ptr<Batch> CopyForBatch() {
    const ProxyRecord* records = ProxyList::Records();
    const int32_t count = ProxyList::Count();
    std::size_t hostBytes = 0;
    for (int32_t i = 0; i < count; ++i) {
        hostBytes += strnlen(records[i].host, sizeof records[i].host) + 1;
    }
    std::shared_ptr<Batch> batch;
    try {
        batch = std::make_shared<Batch>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const std::size_t n = static_cast<std::size_t>(count);
    if (!(batch->entries = AllocateArray<Entry>(n)) || !(batch->hosts = AllocateArray<char>(hostBytes)) ||
        !(batch->states = AllocateArray<std::atomic<TestState>>(n))) {
        return nullptr;
    }
    std::size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ProxyRecord& record = records[i];
        const std::size_t length = strnlen(record.host, sizeof record.host);
        std::memcpy(batch->hosts.get() + at, record.host, length);
        batch->hosts[at + length] = '\0';
        batch->entries[i] = {at, record.port, record.responding, record.anonymous, TestFailure::NotTested};
        at += length + 1;
    }
    batch->count = count;
    return batch;
}

// The list's record that a batch entry stands for, its test not ended: normally still at the
// entry's position, since nothing sorts the list while a batch tests and the list commands refuse
// to run; else the first such record of the same host and port. List lock held.
ProxyRecord* EntryRecord(const Batch& batch, int32_t index) {
    ProxyRecord* records = ProxyList::Records();
    const int32_t count = ProxyList::Count();
    auto stillOpen = [&batch, index](const ProxyRecord& record) {
        return !record.tested && SameProxy(record, batch, index);
    };
    if (index < count && stillOpen(records[index])) {
        return &records[index];
    }
    for (int32_t i = 0; i < count; ++i) {
        if (stillOpen(records[i])) {
            return &records[i];
        }
    }
    return nullptr;
}

// A result that comes in once the program quits is dropped like a late one: the quit itself cuts
// the test short (every timed step gives up on the flag), so its "not responding" means nothing.
void HandBack(Batch& batch, int32_t index, const ProxyRecord& result, TestFailure failure) {
    ProxyListLock listLock;
    std::lock_guard lock(batch.mutex);
    if (!batch.closed && !quitFlag) {
        batch.entries[index].failure = failure;
        if (ProxyRecord* record = EntryRecord(batch, index)) {
            NoteProxyTested(record->address, record->port, result.responding != 0);
            record->responding = result.responding;
            record->anonymous = result.anonymous;
            record->pingMs = result.pingMs;
            std::memcpy(record->ipText, result.ipText, sizeof record->ipText);
            record->address = result.address;
            record->tested = 1;
        }
        batch.states[index].store(TestState::Ended, std::memory_order_release);
    }
    ++batch.ended;
    batch.changed.notify_all();
}

bool StartTest(const std::shared_ptr<Batch>& batch, int32_t index) {
    if (StartDetachedThread(
            [batch, index] {
                ProxyRecord work = batch->TestRecord(index);
                const TestFailure failure = TestProxy(work);
                HandBack(*batch, index, work, failure);
            },
            kWorkerStackBytes)) {
        return true;
    }
    // Without a thread the record's test ends at once, as one that could not set up its socket.
    ProxyRecord work = batch->TestRecord(index);
    work.responding = 0;
    work.anonymous = 0;
    work.pingMs = kNoAnswerMs;
    HandBack(*batch, index, work, TestFailure::NotTested);
    return false;
}

// Waits up to one pass interval, or less when a test ends first.
void WaitForPass(Batch& batch, uint64_t& seenEnded) {
    std::unique_lock lock(batch.mutex);
    batch.changed.wait_for(lock, std::chrono::milliseconds(kBatchPassMs),
                           [&] { return batch.ended != seenEnded; });
    seenEnded = batch.ended;
}

// Notes why each entry does not work, for LastCheckFailures. A test that ended well but whose
// record the duplicate pass demoted is a duplicate. List lock held, the batch closed. The notes
// are a side channel: without the memory for them there are none, and the verdicts stand.
void PublishFailures(const Batch& batch) {
    std::vector<FailureNote> notes;
    const ProxyRecord* records = ProxyList::Records();
    const int32_t count = ProxyList::Count();
    try {
        for (int32_t i = 0; i < batch.count; ++i) {
            TestFailure failure = batch.entries[i].failure;
            if (failure == TestFailure::None && i < count && SameProxy(records[i], batch, i) &&
                !records[i].responding) {
                failure = TestFailure::Duplicate;
            }
            if (failure != TestFailure::None) {
                notes.push_back({batch.Host(i), batch.entries[i].port, failure});
            }
        }
    } catch (const std::bad_alloc&) {
        notes.clear();
    }
    std::lock_guard lock(lastFailuresMutex);
    lastFailures = std::move(notes);
}

// Stops taking results and gives every record whose test did not end (the program is quitting:
// a test cut short by that would only say "not responding") the verdicts it had before the batch;
// then the duplicate pass. Returns how many records of the list respond now.
int32_t CloseBatch(Batch& batch) {
    ProxyListLock listLock;
    {
        std::lock_guard lock(batch.mutex);
        batch.closed = true;
    }
    for (int32_t i = 0; i < batch.count; ++i) {
        if (batch.states[i].load(std::memory_order_acquire) == TestState::Ended) {
            continue;
        }
        if (ProxyRecord* record = EntryRecord(batch, i)) {
            record->responding = batch.entries[i].responding;
            record->anonymous = batch.entries[i].anonymous;
        }
    }
    try {
        DemoteDuplicates(ProxyList::Records(), ProxyList::Count());
    } catch (const std::bad_alloc&) {
        // The records demoted so far stay demoted; the others keep the verdicts their tests gave.
    }
    PublishFailures(batch);
    const ProxyRecord* records = ProxyList::Records();
    return static_cast<int32_t>(
        std::count_if(records, records + ProxyList::Count(),
                      [](const ProxyRecord& record) { return record.responding != 0; }));
}

struct TestAllOutcome {
    bool noMemory = false;  // nothing was tested, the list is as it was
    bool interrupted = false;
    int failedStarts = 0;
    int32_t tested = 0;
    int32_t working = 0;
};

// Reset, admission and hand-back, and the duplicate pass. The list lock is held only for the
// reset, each hand-back and the close, so that browser connections are served meanwhile by every
// record whose test has ended with a good verdict.
TestAllOutcome TestAll(int slot) {
    TestAllOutcome outcome;
    std::shared_ptr<Batch> batch;
    {
        ProxyListLock lock;
        batch = CopyForBatch();
        if (!batch) {
            outcome.noMemory = true;
            return outcome;
        }
        ProxyRecord* records = ProxyList::Records();
        const int32_t count = ProxyList::Count();
        for (int32_t i = 0; i < count; ++i) {
            records[i].tested = 0;
            records[i].responding = 0;
            records[i].anonymous = 0;
        }
        ActivityTable::SetText(slot, ProgressText(0, count));
    }
    const int32_t count = batch->count;
    int32_t first = 0;
    int32_t shown = -1;
    uint64_t seenEnded = 0;
    while (!quitFlag && first < count) {
        first = FirstUntested(batch->states.get(), count, first);
        outcome.failedStarts += AdmitTests(batch->states.get(), count, first, MaxThreads,
                                           [&batch](int32_t index) { return StartTest(batch, index); });
        if (first != shown) {
            ActivityTable::SetText(slot, ProgressText(first, count));
            shown = first;
        }
        WaitForPass(*batch, seenEnded);
    }
    outcome.interrupted = first < count;
    outcome.tested = count;
    outcome.working = CloseBatch(*batch);
    return outcome;
}

// Enters the phase in which the batch owns the records' verdicts, unless the program is quitting
// (then the shutdown may already be saving the list).
bool EnterListWork() {
    std::lock_guard lock(listWorkMutex);
    if (quitFlag) {
        return false;
    }
    SuspendSorting(checkAllTesting);
    return true;
}

void LeaveListWork() {
    std::lock_guard lock(listWorkMutex);
    checkAllTesting = false;
    listWorkEnded.notify_all();
}

}  // namespace

std::string ProgressText(int32_t first, int32_t count) {
    return "testing remote proxies (" + std::to_string(first) + "/" + std::to_string(count) + ")";
}

int32_t FirstUntested(const std::atomic<TestState>* states, int32_t count, int32_t first) {
    while (first < count && states[first].load(std::memory_order_acquire) == TestState::Ended) {
        ++first;
    }
    return first;
}

int AdmitTests(std::atomic<TestState>* states, int32_t count, int32_t first, int32_t maxThreads,
               const std::function<bool(int32_t index)>& start) {
    // A stored MaxThreads below 0 would admit nothing and leave the batch waiting for ever.
    maxThreads = std::max(maxThreads, 0);
    int failed = 0;
    int32_t seen = 0;
    for (int32_t i = first; i < count; ++i) {
        const TestState state = states[i].load(std::memory_order_acquire);
        if (state == TestState::Ended) {
            continue;
        }
        if (seen > maxThreads) {
            break;
        }
        ++seen;
        if (state == TestState::Running) {
            continue;
        }
        states[i].store(TestState::Running, std::memory_order_release);
        if (!start(i)) {
            // Without a thread the entry would stay running for ever and the batch would never end.
            states[i].store(TestState::Ended, std::memory_order_release);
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

namespace {

// The batch once this caller has raised testingInProgress; it lowers the flag at its end.
CheckAllResult RunClaimedCheck() {
    const int slot = ActivityTable::Acquire();
    ActivityTable::SetText(slot, kWaitingOnlineText);
    CheckAllResult result = CheckAllResult::Checked;
    TestAllOutcome outcome;
    if (!WaitUntilOnline()) {
        result = CheckAllResult::Interrupted;
    } else {
        if (AnonymityTestVia == 0) {
            LearnPageSeenAddress();
        }
        if (!StartConnectBackListener()) {
            result = CheckAllResult::ListenerFailed;
        } else if (!EnterListWork()) {
            result = CheckAllResult::Interrupted;
        } else {
            outcome = TestAll(slot);
            LeaveListWork();
            if (outcome.noMemory) {
                result = CheckAllResult::NoMemory;
            } else if (outcome.interrupted) {
                result = CheckAllResult::Interrupted;
            }
        }
    }
    StopConnectBackListener();
    if (result == CheckAllResult::NoMemory) {
        // Shown only now: nobody waits for the user while holding the list lock.
        ShowUserMessage(kAppCaption, MessageIcon::Error, kCheckNoMemoryText, true);
    } else {
        SortProxyList();
    }
    if (outcome.failedStarts > 0 && !quitFlag) {
        // Shown only now: nobody waits for the user while holding the list lock.
        ShowUserMessage(kAppCaption, MessageIcon::Error,
                        "Could not start a test thread for " + std::to_string(outcome.failedStarts) +
                            " proxies (the system has no more threads to give); they are marked as not "
                            "responding.",
                        true);
    }
    if (result == CheckAllResult::Checked) {
        std::lock_guard lock(lastFailuresMutex);
        lastTally = {lastTally.batch + 1, outcome.tested, outcome.working};
    }
    if (result == CheckAllResult::Checked && outcome.tested > 0) {
        // How it ended stays in the status list until the next activity.
        ActivityTable::SetText(slot, CheckSummaryText(outcome.working, outcome.tested));
        ActivityTable::Linger(slot);
    } else {
        ActivityTable::Release(slot);
    }
    testingInProgress = false;
    return result;
}

void SayAlreadyTesting() {
    ShowUserMessage(kAppCaption, MessageIcon::Error, kAlreadyTestingText, true);
}

}  // namespace

CheckAllResult CheckAllProxies() {
    if (testingInProgress.exchange(true)) {
        SayAlreadyTesting();
        return CheckAllResult::AlreadyRunning;
    }
    return RunClaimedCheck();
}

std::string CheckSummaryText(int32_t working, int32_t tested) {
    return std::to_string(working) + " of " + std::to_string(tested) + " proxies work";
}

std::vector<FailureNote> LastCheckFailures() {
    std::lock_guard lock(lastFailuresMutex);
    return lastFailures;
}

CheckTally LastCheckTally() {
    std::lock_guard lock(lastFailuresMutex);
    return lastTally;
}

bool StartCheckAllProxies() {
    // The flag goes up before this returns: a browser that the relay takes a moment later must
    // see the check running and wait for it, not be told that no proxy works.
    if (testingInProgress.exchange(true)) {
        return StartDetachedThread(SayAlreadyTesting, kWorkerStackBytes);
    }
    if (!StartDetachedThread(RunClaimedCheck, kWorkerStackBytes)) {
        testingInProgress = false;
        return false;
    }
    return true;
}

bool WaitForCheckAllToEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(listWorkMutex);
    return listWorkEnded.wait_for(lock, timeout, [] { return !checkAllTesting; });
}
