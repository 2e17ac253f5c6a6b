// The order of the proxy list: responding proxies first, fastest first within each group.
#pragma once

#include <atomic>

#include "state/proxy_record.h"

// True when `a` comes before `b`: a responds and b does not, or both agree on responding and
// a's pingMs is smaller.
bool ProxyBefore(const ProxyRecord& a, const ProxyRecord& b);

// Sorts the whole list in place under the list lock (not stable), unless the proxy list page is
// open or a check-all batch tests (both flags are read under the lock), in which case it returns
// and the skipped sort is not remembered.
void SortProxyList();

// Raises `reason` (listPageOpen or checkAllTesting) under the list lock: once it returns, no sort
// runs until the flag is lowered, and every sort that did not see the flag has ended.
void SuspendSorting(std::atomic<bool>& reason);
