// "Test URL..." on one record of the list.
#include "shell/url_test_run.h"

#include <cstring>

#include "checking/url_block.h"
#include "state/proxy_list.h"

namespace {

bool SameProxy(const ProxyRecord& a, const ProxyRecord& b) {
    return a.port == b.port && std::strncmp(a.host, b.host, sizeof a.host) == 0;
}

}  // namespace

UrlTestOutcome TestUrlAt(int32_t index, const std::string& url, int n, const std::atomic<bool>* cancel) {
    UrlTestOutcome outcome;
    ProxyRecord copy;
    {
        ProxyListLock lock;
        if (ProxyList::Count() == 0) {
            outcome.status = ListStatus::EmptyList;
            return outcome;
        }
        if (index < 0 || index >= ProxyList::Count()) {
            outcome.status = ListStatus::NoSelection;
            return outcome;
        }
        copy = ProxyList::Records()[index];
    }
    outcome.tested = TestUrlBlocked(copy, url, n, outcome.contentChanges);
    if (!outcome.tested) {
        return outcome;  // the test refreshed the copy's address, but the record stays as it was
    }
    ProxyListLock lock;
    if (cancel != nullptr && cancel->load()) {
        outcome.tested = false;  // the user gave up on it: the record stays as it was
        return outcome;
    }
    ProxyRecord* records = ProxyList::Records();
    const int32_t count = ProxyList::Count();
    ProxyRecord* target = index < count && SameProxy(records[index], copy) ? &records[index] : nullptr;
    for (int32_t i = 0; target == nullptr && i < count; ++i) {
        if (SameProxy(records[i], copy)) {
            target = &records[i];
        }
    }
    if (target == nullptr) {
        outcome.status = ListStatus::Gone;
        return outcome;
    }
    // The fields the test writes.
    target->responding = copy.responding;
    std::memcpy(target->ipText, copy.ipText, sizeof target->ipText);
    target->address = copy.address;
    return outcome;
}
