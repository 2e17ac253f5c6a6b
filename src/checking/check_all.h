// The check-all batch: tests every record of the proxy list, MaxThreads + 1 at a time, under the
// list lock, then demotes duplicate endpoints and sorts the list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "state/proxy_record.h"

// Set while a batch runs (from its start, including the wait for the local identity, to its
// end); the list page's commands refuse meanwhile.
extern std::atomic<bool> testingInProgress;

// How often the admission loop looks at the list when no test ends sooner.
inline constexpr int kBatchPassMs = 10;
// After the admission loop, how much longer than TimeOut the batch waits for tests still running
// (a slow name lookup) before it gives their records up untested.
inline constexpr int kLateTestGraceMs = 10000;

inline constexpr const char* kWaitingOnlineText = "waiting to get online...";
inline constexpr const char* kAlreadyTestingText = "Testing is already in progress!";

enum class CheckAllResult {
    Checked,         // every record was tested
    Interrupted,     // the program began quitting; the records tested so far keep their results
    AlreadyRunning,  // another batch runs; it was not disturbed
    ListenerFailed,  // the connect-back listener could not start (its message was shown); nothing tested
};

// The batch, in the calling thread. Its outcome is in the records and the list's new order.
CheckAllResult CheckAllProxies();

// Starts CheckAllProxies on a thread of its own and returns at once; false when the thread could
// not be started.
bool StartCheckAllProxies();

// The pieces of the batch, each a decision over the records that a table can test. The records'
// `tested` and `inUse` are read as atomics: test threads write them meanwhile.

// "testing remote proxies (first/count)"
std::string ProgressText(int32_t first, int32_t count);

// The position of the first record from `first` on whose test has not ended (or `count`).
int32_t FirstUntested(ProxyRecord* records, int32_t count, int32_t first);

// One admission pass: the first `maxThreads` + 1 untested records from `first` on are the
// candidates (a `maxThreads` below 0 counts as 0); each candidate whose test is not running (inUse 0 or less)
// gets 1 added to inUse and is handed to `start`. When `start` returns false (no thread) the record's test
// ends at once, untested and not responding. Returns how many starts failed.
int AdmitTests(ProxyRecord* records, int32_t count, int32_t first, int32_t maxThreads,
               const std::function<bool(int32_t index)>& start);

// For each responding record in list order, every later responding record with the same address
// and port stops responding; nothing else changes.
void DemoteDuplicates(ProxyRecord* records, int32_t count);
