// The single-proxy tests that the list page runs on one record: "Test anonymity", the test after
// "Add" and "Edit", and "Force to be valid". The test runs on a copy of the record while the list
// lock is free, and its verdict is written back under the lock; so browser connections and the
// relay's bookkeeping go on while a slow proxy keeps the test waiting, and a front end can keep
// its wait box painted by running these on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "checking/test_failure.h"
#include "listing/list_command.h"

struct SingleTestOutcome {
    ListStatus status = ListStatus::Done;
    TestFailure failure = TestFailure::None;  // why the record does not work after a Done test
    // The verdict a Done test wrote into the record.
    bool responding = false;
    bool anonymous = false;
};

// Tests record `index` with the test mode of AnonymityTestVia. The record's fields are not reset
// first; the test resets what it writes. The verdict goes back to record `index` when it still
// holds the same host and port, else to the first record that does; when none does, Gone.
// `cancel` (when given) is the user giving up: once it is set, the wait for the local identity
// ends and the verdict is dropped (Unchanged), whenever the test itself ends. Busy, EmptyList,
// NoSelection (index -1 or beyond the list), Unchanged, Gone or Done.
SingleTestOutcome TestProxyAt(int32_t index, const std::atomic<bool>* cancel = nullptr);

// "Force to be valid": a record that does not respond gets "0.0.0.0", no verdicts, enabled and no
// counted connections, then a test in mode 3, which marks it responding without contacting it when
// its host yields an IPv4 address and its port is at least 10 (never anonymous, ping 99999).
// AnonymityTestVia is the same afterwards. While the test runs no check-all batch can start (it
// would test in mode 3 too): it refuses as when another batch runs. The reset reaches the record
// with the verdict, so a cancelled test (`cancel`, as for TestProxyAt) changes nothing. Busy,
// EmptyList, NoSelection, Unchanged (the record responds, or the test was cancelled: nothing
// changed), Gone or Done.
SingleTestOutcome ForceValidAt(int32_t index, const std::atomic<bool>* cancel = nullptr);
