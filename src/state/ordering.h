// The order of the proxy list: responding proxies first, fastest first within each group.
#pragma once

#include "state/proxy_record.h"

// True when `a` comes before `b`: a responds and b does not, or both agree on responding and
// a's pingMs is smaller.
bool ProxyBefore(const ProxyRecord& a, const ProxyRecord& b);

// Sorts the whole list in place under the list lock (not stable), unless the proxy list page is
// open or a check-all batch tests, in which case it returns at once and the skipped sort is not
// remembered.
void SortProxyList();
