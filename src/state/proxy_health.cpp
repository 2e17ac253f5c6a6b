// Live health of the proxies.
#include "state/proxy_health.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "state/proxy_list.h"
#include "state/settings.h"

namespace {

struct Entry {
    ProxyHealth health;
    std::string reason;
};

// The notes and the endpoints served since the last round, with the lock that guards both. It is
// taken after the list lock, never before it: the demotion and the round look at records and
// notes together. Never destroyed: relay threads may note what they found while the process ends.
struct Notes {
    std::mutex mutex;
    std::unordered_map<uint64_t, Entry> entries;
    std::unordered_set<uint64_t> served;
};
Notes& TheNotes() {
    static Notes* notes = new Notes;
    return *notes;
}

std::atomic<DemotionHook> demotionHook{nullptr};

uint32_t AddressOf(uint64_t key) {
    return static_cast<uint32_t>(key >> 32);
}
int32_t PortOf(uint64_t key) {
    return static_cast<int32_t>(static_cast<uint32_t>(key));
}

// The entry of `key`, made when there is none; nullptr when the table is full of demoted proxies,
// whose notes the re-check still needs. the notes' lock held.
Entry* EntryFor(Notes& notes, uint64_t key) {
    auto found = notes.entries.find(key);
    if (found != notes.entries.end()) {
        return &found->second;
    }
    if (notes.entries.size() >= kMaxHealthEntries) {
        auto spare = std::find_if(notes.entries.begin(), notes.entries.end(),
                                  [](const auto& entry) { return !entry.second.health.demoted; });
        if (spare == notes.entries.end()) {
            return nullptr;
        }
        notes.entries.erase(spare);
    }
    return &notes.entries[key];
}

// Marks the first record of the endpoint not responding, unless a test found the proxy working
// since the decision (its note is gone then) or it is not marked working anyway.
void Demote(uint32_t address, int32_t port) {
    ProxyDemotion demotion;
    {
        // The record is found through the endpoint index that readers keep, which a holder of the
        // changing lock cannot trust; the same lock is then taken again to change it, with no gap
        // in between in which the list could move.
        ProxyReadLock read;
        ProxyRecord* record = FindByEndpoint(address, port);
        if (record == nullptr || !record->responding) {
            return;
        }
        Notes& notes = TheNotes();
        std::lock_guard lock(notes.mutex);
        auto found = notes.entries.find(EndpointKey(address, port));
        if (found == notes.entries.end() || !found->second.health.demoted) {
            return;
        }
        {
            // Changes eligibility: whatever the selection derived from the list is rebuilt.
            ProxyListLock change;
            record->responding = 0;
        }
        demotion.host.assign(record->host, strnlen(record->host, sizeof record->host));
        demotion.port = record->port;
        demotion.failures = found->second.health.failures;
        demotion.reason = found->second.reason;
    }
    if (DemotionHook hook = demotionHook.load()) {
        hook(demotion);
    }
}

}  // namespace

HealthStep ApplyHealthEvent(ProxyHealth& health, HealthEvent event, int32_t demoteAfter) {
    auto countFailure = [&health] {
        if (health.failures < std::numeric_limits<int32_t>::max()) {
            ++health.failures;
        }
    };
    switch (event) {
        case HealthEvent::Failure:
            countFailure();
            if (!health.demoted && demoteAfter > 0 && health.failures >= demoteAfter) {
                health.demoted = true;
                health.backoff = 1;
                health.roundsLeft = 0;
                return HealthStep::Demote;
            }
            return HealthStep::Keep;
        case HealthEvent::Success:
            health.failures = 0;
            // A demoted proxy that served a connection begun before its demotion waits for the
            // re-check all the same: one reply does not outweigh the failures that demoted it.
            return health.demoted ? HealthStep::Keep : HealthStep::Forget;
        case HealthEvent::RecheckFailed:
            countFailure();
            if (health.demoted) {
                health.backoff = std::min(std::max(health.backoff, 1) * 2, kMaxRecheckBackoff);
            } else {
                health.demoted = true;
                health.backoff = 1;
            }
            health.roundsLeft = health.backoff - 1;
            return HealthStep::Keep;
        case HealthEvent::TestPassed:
            return HealthStep::Forget;
        case HealthEvent::RoundBegun:
            if (!health.demoted) {
                return HealthStep::Keep;
            }
            if (health.roundsLeft > 0) {
                --health.roundsLeft;
                return HealthStep::Keep;
            }
            return HealthStep::Recheck;
    }
    return HealthStep::Keep;
}

void NoteProxyFailure(uint32_t address, int32_t port, const std::string& reason) {
    HealthStep step = HealthStep::Keep;
    {
        Notes& notes = TheNotes();
        std::lock_guard lock(notes.mutex);
        Entry* entry = EntryFor(notes, EndpointKey(address, port));
        if (entry == nullptr) {
            return;
        }
        step = ApplyHealthEvent(entry->health, HealthEvent::Failure, DemoteAfterFailures.load());
        entry->reason = reason;
    }
    if (step == HealthStep::Demote) {
        Demote(address, port);
    }
}

void NoteProxySuccess(uint32_t address, int32_t port) {
    const uint64_t key = EndpointKey(address, port);
    Notes& notes = TheNotes();
    std::lock_guard lock(notes.mutex);
    if (notes.served.size() < kMaxServedEndpoints) {
        notes.served.insert(key);
    }
    auto found = notes.entries.find(key);
    if (found != notes.entries.end() && ApplyHealthEvent(found->second.health, HealthEvent::Success,
                                                         DemoteAfterFailures.load()) == HealthStep::Forget) {
        notes.entries.erase(found);
    }
}

void NoteProxyTested(uint32_t address, int32_t port, bool working) {
    if (!working) {
        return;
    }
    Notes& notes = TheNotes();
    std::lock_guard lock(notes.mutex);
    notes.entries.erase(EndpointKey(address, port));
}

void NoteRecheckFailure(uint32_t address, int32_t port, const std::string& reason) {
    Notes& notes = TheNotes();
    std::lock_guard lock(notes.mutex);
    if (Entry* entry = EntryFor(notes, EndpointKey(address, port))) {
        ApplyHealthEvent(entry->health, HealthEvent::RecheckFailed, DemoteAfterFailures.load());
        entry->reason = reason;
    }
}

HealthNote ProxyHealthNote(uint32_t address, int32_t port) {
    Notes& notes = TheNotes();
    std::lock_guard lock(notes.mutex);
    auto found = notes.entries.find(EndpointKey(address, port));
    if (found == notes.entries.end()) {
        return {};
    }
    return {found->second.health, found->second.reason};
}

HealthRound BeginHealthRound() {
    HealthRound round;
    ProxyReadLock read;
    Notes& notes = TheNotes();
    std::lock_guard lock(notes.mutex);
    for (auto entry = notes.entries.begin(); entry != notes.entries.end();) {
        if (FindByEndpoint(AddressOf(entry->first), PortOf(entry->first)) == nullptr) {
            entry = notes.entries.erase(entry);
            continue;
        }
        if (ApplyHealthEvent(entry->second.health, HealthEvent::RoundBegun, DemoteAfterFailures.load()) ==
            HealthStep::Recheck) {
            round.due.insert(entry->first);
        }
        ++entry;
    }
    round.served.swap(notes.served);
    return round;
}

std::size_t ProxyHealthEntries() {
    Notes& notes = TheNotes();
    std::lock_guard lock(notes.mutex);
    return notes.entries.size();
}

void SetDemotionHook(DemotionHook hook) {
    demotionHook.store(hook);
}

void ClearProxyHealth() {
    Notes& notes = TheNotes();
    std::lock_guard lock(notes.mutex);
    notes.entries.clear();
    notes.served.clear();
}
