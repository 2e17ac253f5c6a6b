// The check-all batch: tests every record of the proxy list, MaxThreads + 1 at a time, then demotes
// duplicate endpoints and sorts the list. It holds the list lock only for short steps, so browser
// connections go on being served while it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "checking/test_failure.h"
#include "state/flags.h"
#include "state/proxy_record.h"

// How often the admission loop looks at the list when no test ends sooner.
inline constexpr int kBatchPassMs = 10;

inline constexpr const char* kWaitingOnlineText = "waiting to get online...";
inline constexpr const char* kAlreadyTestingText = "Testing is already in progress!";
inline constexpr const char* kCheckNoMemoryText =
    "There is not enough memory to check this many proxies; the list is as it was.";

enum class CheckAllResult {
    Checked,         // every record was tested
    Interrupted,     // the program began quitting; records whose tests had not ended keep their old verdicts
    AlreadyRunning,  // another batch runs; it was not disturbed
    ListenerFailed,  // the connect-back listener could not start (its message was shown); nothing tested
    NoMemory,        // the batch's copy of the list did not fit in memory (its message was shown);
                     // nothing tested, the list as it was
};

// The batch, in the calling thread. Its outcome is in the records and the list's new order; a
// batch that tested every record of a list that is not empty leaves CheckSummaryText in the
// status list until the next activity (ActivityTable::Linger).
CheckAllResult CheckAllProxies();

// "N of M proxies work": of the `tested` records of a batch, `working` respond.
std::string CheckSummaryText(int32_t working, int32_t tested);

// A record of the last batch that does not work, and why.
struct FailureNote {
    std::string host;
    int32_t port = 0;
    TestFailure failure = TestFailure::None;
};

// The records of the last batch that ended (or was cut short) that do not work, with the reason,
// in the order the list had when that batch began; empty before the first batch. The reasons live
// only here: they are not stored in the records or in PROXY.DAT.
std::vector<FailureNote> LastCheckFailures();

// What the last batch that tested every record found: how many records it tested and how many of
// them work. `batch` counts such batches in this process (0: none yet), so that a front end that
// looks now and then sees that a new one ended. A batch cut short, refused or not begun leaves it.
struct CheckTally {
    uint64_t batch = 0;
    int32_t tested = 0;
    int32_t working = 0;
};
CheckTally LastCheckTally();

// Starts CheckAllProxies on a thread of its own and returns at once, testingInProgress already
// raised (a refusal is said from that thread too); false when the thread could not be started.
bool StartCheckAllProxies();

// For the shutdown, after quitFlag is set: waits at most `timeout` until a running batch has
// stopped changing the records (it stops at once on the flag and puts back the verdicts of the
// records whose tests had not ended), so that the list saved is whole. True when none changes them.
bool WaitForCheckAllToEnd(std::chrono::milliseconds timeout);

// The pieces of the batch, each a decision that a table can test. The batch keeps the state of
// every record's test in a table of its own, in the order the list had when the batch began; test
// threads mark their entry Ended meanwhile, so the entries are atomics.
enum class TestState : uint8_t { Waiting, Running, Ended };

// "testing remote proxies (first/count)"
std::string ProgressText(int32_t first, int32_t count);

// The position of the first entry from `first` on whose test has not ended (or `count`).
int32_t FirstUntested(const std::atomic<TestState>* states, int32_t count, int32_t first);

// One admission pass: the first `maxThreads` + 1 entries from `first` on whose tests have not
// ended are the candidates (a `maxThreads` below 0 counts as 0); each Waiting candidate becomes
// Running and is handed to `start`. When `start` returns false (no thread) the entry is Ended.
// Returns how many starts failed.
int AdmitTests(std::atomic<TestState>* states, int32_t count, int32_t first, int32_t maxThreads,
               const std::function<bool(int32_t index)>& start);

// For each responding record in list order, every later responding record with the same address
// and port stops responding; nothing else changes.
void DemoteDuplicates(ProxyRecord* records, int32_t count);
