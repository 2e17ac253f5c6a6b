// Editing the list by hand.
#include "listing/list_edit.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "checking/check_all.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"

namespace {

// Under the list lock: Busy while a check-all batch runs, EmptyList when there is no record to
// work on, Done when a command on the records may go ahead.
ListStatus RecordsReady() {
    if (testingInProgress) {
        return ListStatus::Busy;
    }
    return ProxyList::Count() == 0 ? ListStatus::EmptyList : ListStatus::Done;
}

// Marks the rows of `rows` that lie inside a list of `count` records.
std::vector<uint8_t> RowMask(const RowSet& rows, int32_t count) {
    std::vector<uint8_t> mask(static_cast<std::size_t>(count), 0);
    for (int32_t row : rows) {
        if (row >= 0 && row < count) {
            mask[static_cast<std::size_t>(row)] = 1;
        }
    }
    return mask;
}

// Replaces the array with the records whose `drop` entry is 0, whole and in their old order.
// False, with the list unchanged, when no memory can be had. List lock held.
bool KeepUnmarked(const std::vector<uint8_t>& drop, int32_t dropped) {
    if (dropped == 0) {
        return true;  // the same records in the same order: nothing to rebuild
    }
    const int32_t count = ProxyList::Count();
    std::unique_ptr<ProxyRecord[]> previous;
    ProxyRecord* kept = ProxyList::Allocate(count - dropped, previous);
    if (kept == nullptr && count - dropped > 0) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!drop[static_cast<std::size_t>(i)]) {
            *kept++ = previous[i];
        }
    }
    // A proxy deleted now and added again later starts plain, not with the kind it had.
    DropAccessOfGoneRecords(ProxyList::Records(), ProxyList::Count());
    return true;
}

template <typename Drop>
RemoveOutcome RemoveWhere(Drop drop) {
    RemoveOutcome outcome;
    ProxyListLock lock;
    outcome.status = RecordsReady();
    if (outcome.status != ListStatus::Done) {
        return outcome;
    }
    const int32_t count = ProxyList::Count();
    const ProxyRecord* records = ProxyList::Records();
    std::vector<uint8_t> mask(static_cast<std::size_t>(count), 0);
    int32_t dropped = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (drop(records[i])) {
            mask[static_cast<std::size_t>(i)] = 1;
            ++dropped;
        }
    }
    if (!KeepUnmarked(mask, dropped)) {
        outcome.status = ListStatus::NoMemory;
        return outcome;
    }
    outcome.removed = dropped;
    return outcome;
}

// The fields that "Add" and "Edit" set alike.
void SetUntested(ProxyRecord& record, const std::string& host, int32_t port) {
    CopyField(record.host, host.c_str());
    record.port = port;
    CopyField(record.ipText, "0.0.0.0");
    record.responding = 0;
    record.anonymous = 0;
    record.tested = 0;
    record.inUse = 0;
    record.enabled = 1;
}

}  // namespace

ListStatus SetEnabled(const RowSet& rows, bool enabled) {
    ProxyListLock lock;
    if (testingInProgress) {
        return ListStatus::Busy;
    }
    const int32_t count = ProxyList::Count();
    ProxyRecord* records = ProxyList::Records();
    for (int32_t row : rows) {
        if (row >= 0 && row < count) {
            records[row].enabled = enabled ? 1 : 0;
        }
    }
    return ListStatus::Done;
}

DeleteOutcome DeleteRows(const RowSet& rows, int32_t topRow) {
    DeleteOutcome outcome;
    ProxyListLock lock;
    outcome.status = RecordsReady();
    if (outcome.status != ListStatus::Done) {
        return outcome;
    }
    const int32_t count = ProxyList::Count();
    const std::vector<uint8_t> selected = RowMask(rows, count);
    int32_t first = -1;
    int32_t dropped = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (selected[static_cast<std::size_t>(i)]) {
            first = first < 0 ? i : first;
            ++dropped;
        }
    }
    if (!KeepUnmarked(selected, dropped)) {
        outcome.status = ListStatus::NoMemory;
        return outcome;
    }
    const int32_t kept = count - dropped;
    if (first >= kept) {
        first = kept - 1;
    }
    outcome.removed = dropped;
    outcome.showRow = topRow == 0 ? -1 : first;
    return outcome;
}

RemoveOutcome DeleteNonResponding() {
    return RemoveWhere([](const ProxyRecord& record) { return !record.responding; });
}

RemoveOutcome DeleteNonAnonymous() {
    return RemoveWhere([](const ProxyRecord& record) { return !record.anonymous; });
}

RemoveOutcome DeleteDuplicates() {
    // The first responding record of each endpoint stays; every later responding one goes. One
    // pass with a set of the endpoints seen, where comparing every pair would take hours on a
    // long list.
    std::unordered_set<uint64_t> seen;
    RemoveOutcome outcome = RemoveWhere([&seen](const ProxyRecord& record) {
        if (!record.responding) {
            return false;
        }
        const uint64_t endpoint =
            static_cast<uint64_t>(record.address) << 32 | static_cast<uint32_t>(record.port);
        return !seen.insert(endpoint).second;
    });
    if (outcome.status == ListStatus::EmptyList) {
        outcome.status = ListStatus::Done;  // "No duplicate servers found"
    }
    return outcome;
}

AddOutcome AddProxy(const std::string& host, int32_t port, const std::optional<ProxyAccess>& access) {
    AddOutcome outcome;
    ProxyListLock lock;
    if (testingInProgress) {
        outcome.status = ListStatus::Busy;
        return outcome;
    }
    const int32_t count = ProxyList::Count();
    if (count >= kMaxProxies) {
        outcome.status = ListStatus::TooMany;
        return outcome;
    }
    std::unique_ptr<ProxyRecord[]> previous;
    ProxyRecord* records = ProxyList::Allocate(count + 1, previous);
    if (records == nullptr) {
        outcome.status = ListStatus::NoMemory;
        return outcome;
    }
    std::copy(previous.get(), previous.get() + count, records);
    SetUntested(records[count], host, port);  // a cleared record: address and ping are 0
    if (access) {
        SetProxyAccess(records[count].host, port, *access);
    }
    outcome.index = count;
    return outcome;
}

ListStatus EditProxy(int32_t index, const std::string& host, int32_t port,
                     const std::optional<ProxyAccess>& access) {
    ProxyListLock lock;
    if (const ListStatus ready = RecordsReady(); ready != ListStatus::Done) {
        return ready;
    }
    if (index < 0 || index >= ProxyList::Count()) {
        return ListStatus::NoSelection;
    }
    ProxyRecord& record = ProxyList::Records()[index];
    const ProxyAccess kept = access ? *access : ProxyAccessOf(record.host, record.port);
    SetUntested(record, host, port);
    SetProxyAccess(record.host, record.port, kept);
    DropAccessOfGoneRecords(ProxyList::Records(), ProxyList::Count());
    return ListStatus::Done;
}

RowSet RowsOfProxy(const std::string& host, int32_t port) {
    RowSet rows;
    ProxyListLock lock;
    const ProxyRecord* records = ProxyList::Records();
    const int32_t count = ProxyList::Count();
    for (int32_t i = 0; i < count; ++i) {
        if (records[i].port == port &&
            strncasecmp(records[i].host, host.c_str(), sizeof records[i].host) == 0) {
            rows.push_back(i);
        }
    }
    return rows;
}
