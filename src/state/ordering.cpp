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
    if (listPageOpen || checkAllTesting) {
        return;
    }
    ProxyListLock lock;
    ProxyRecord* first = ProxyList::Records();
    if (first != nullptr) {
        std::sort(first, first + ProxyList::Count(), ProxyBefore);
    }
}
