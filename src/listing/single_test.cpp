// Single-proxy tests of list records.
#include "listing/single_test.h"

#include <atomic>
#include <cstring>

#include "checking/check_all.h"
#include "checking/proxy_tester.h"
#include "state/proxy_health.h"
#include "state/proxy_list.h"
#include "state/settings.h"

namespace {

constexpr int32_t kForceValidMode = 3;

bool SameProxy(const ProxyRecord& a, const ProxyRecord& b) {
    return a.port == b.port && std::strncmp(a.host, b.host, sizeof a.host) == 0;
}

// Copies record `index` for its test; List lock held. EmptyList, NoSelection or Done.
ListStatus TakeRecord(int32_t index, ProxyRecord& copy) {
    const int32_t count = ProxyList::Count();
    if (count == 0) {
        return ListStatus::EmptyList;
    }
    if (index < 0 || index >= count) {
        return ListStatus::NoSelection;
    }
    copy = ProxyList::Records()[index];
    return ListStatus::Done;
}

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load();
}

// Writes the test's verdict into the record it was taken from: still at `index` unless the list
// changed meanwhile, else the first record of the same host and port. Gone when there is none;
// Unchanged, writing nothing, when the test was cancelled (looked at under the lock, so that a
// cancel made before this point always keeps the record as it was). `forced` also writes what
// "Force to be valid" sets before its test: the proxy enabled and no counted connections.
ListStatus HandBack(int32_t index, const ProxyRecord& tested, const std::atomic<bool>* cancel,
                    bool forced = false) {
    ProxyListLock lock;
    if (Cancelled(cancel)) {
        return ListStatus::Unchanged;
    }
    ProxyRecord* records = ProxyList::Records();
    const int32_t count = ProxyList::Count();
    ProxyRecord* target = nullptr;
    if (index < count && SameProxy(records[index], tested)) {
        target = &records[index];
    }
    for (int32_t i = 0; target == nullptr && i < count; ++i) {
        if (SameProxy(records[i], tested)) {
            target = &records[i];
        }
    }
    if (target == nullptr) {
        return ListStatus::Gone;
    }
    NoteProxyTested(target->address, target->port, tested.responding != 0);
    // The fields a test writes; inUse counts the relay's connections and is not the test's.
    target->responding = tested.responding;
    target->anonymous = tested.anonymous;
    target->pingMs = tested.pingMs;
    std::memcpy(target->ipText, tested.ipText, sizeof target->ipText);
    target->address = tested.address;
    target->tested = tested.tested;
    if (forced) {
        target->inUse = 0;
        target->enabled = 1;
    }
    return ListStatus::Done;
}

// Holds testingInProgress for a force-valid test, so that no batch starts in mode 3 meanwhile.
class TestingClaim {
public:
    TestingClaim() : held_(!testingInProgress.exchange(true)) {}
    ~TestingClaim() {
        if (held_) {
            testingInProgress = false;
        }
    }
    TestingClaim(const TestingClaim&) = delete;
    TestingClaim& operator=(const TestingClaim&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

}  // namespace

SingleTestOutcome TestProxyAt(int32_t index, const std::atomic<bool>* cancel) {
    SingleTestOutcome outcome;
    ProxyRecord copy;
    {
        ProxyListLock lock;
        if (testingInProgress) {
            outcome.status = ListStatus::Busy;
            return outcome;
        }
        outcome.status = TakeRecord(index, copy);
    }
    if (outcome.status != ListStatus::Done) {
        return outcome;
    }
    outcome.failure = TestSingleProxy(copy, cancel);
    outcome.status = HandBack(index, copy, cancel);
    outcome.responding = copy.responding != 0;
    outcome.anonymous = copy.anonymous != 0;
    return outcome;
}

SingleTestOutcome ForceValidAt(int32_t index, const std::atomic<bool>* cancel) {
    SingleTestOutcome outcome;
    TestingClaim claim;
    if (!claim.held()) {
        outcome.status = ListStatus::Busy;
        return outcome;
    }
    ProxyRecord copy;
    {
        ProxyListLock lock;
        outcome.status = TakeRecord(index, copy);
        if (outcome.status != ListStatus::Done) {
            return outcome;
        }
        if (copy.responding) {
            outcome.status = ListStatus::Unchanged;
            return outcome;
        }
    }
    // The reset is made on the copy and reaches the record with the verdict: a cancelled test
    // leaves the record as it was.
    CopyField(copy.ipText, "0.0.0.0");
    copy.responding = 0;
    copy.anonymous = 0;
    copy.tested = 0;
    copy.inUse = 0;
    copy.enabled = 1;
    const int32_t mode = AnonymityTestVia.exchange(kForceValidMode);
    outcome.failure = TestSingleProxy(copy, cancel);
    AnonymityTestVia = mode;
    outcome.status = HandBack(index, copy, cancel, true);
    outcome.responding = copy.responding != 0;
    outcome.anonymous = copy.anonymous != 0;
    return outcome;
}
