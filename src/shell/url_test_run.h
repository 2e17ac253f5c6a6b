// "Test URL..." on one record of the list: the URL-block test runs on a copy of the record while
// the list lock is free, so that browser connections and the page's repainting go on during
// fetches that may each take TimeOut seconds; the outcome goes back to the record afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "listing/list_command.h"

struct UrlTestOutcome {
    ListStatus status = ListStatus::Done;  // EmptyList, NoSelection, Gone or Done
    bool tested = false;                   // false: no test could be made, the record is unchanged
    bool contentChanges = false;           // the page changed between fetches: no verdict
};

// Tests record `index` against `url`, comparing the first `n` body bytes. When a test was made,
// the record that still holds the tested host and port (at `index`, else the first such record)
// takes the refreshed address and the verdict; when none does, Gone. Once `cancel` (when given)
// is set the verdict is dropped: not tested, the record unchanged.
UrlTestOutcome TestUrlAt(int32_t index, const std::string& url, int n,
                         const std::atomic<bool>* cancel = nullptr);
