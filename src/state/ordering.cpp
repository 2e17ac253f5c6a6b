// Sorting of the proxy list.
#include "state/ordering.h"

#include <algorithm>

#include "state/flags.h"
#include "state/proxy_list.h"

bool ProxyBefore(const ProxyRecord& a, const ProxyRecord& b) {
    bool aResponds = a.responding != 0;
    bool bResponds = b.responding != 0;
    if (aResponds != bResponds) {
        return aResponds;
    }
    return a.pingMs < b.pingMs;
}

void SortProxyList() {
    // The flags are read under the lock that SuspendSorting raises them under. A skipped sort
    // changes nothing, so it leaves the list's generation alone.
    ProxyReadLock look;
    if (listPageOpen || checkAllTesting) {
        return;
    }
    ProxyListLock lock;
    ProxyRecord* first = ProxyList::Records();
    if (first != nullptr) {
        std::sort(first, first + ProxyList::Count(), ProxyBefore);
    }
}

void SuspendSorting(std::atomic<bool>& reason) {
    ProxyReadLock lock;
    reason = true;
}
