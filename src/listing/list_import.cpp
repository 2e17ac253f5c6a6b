// Importing a text list file.
#include "listing/list_import.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "checking/check_all.h"
#include "listing/import_parser.h"
#include "net/socket_error.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The proxies read so far, packed one after the other as port, host length and host bytes: most
// take a dozen bytes or two where a record takes 120, so a file is never held twice at full size
// (here and in the records made from it).
class PackedProxies {
public:
    // False when memory ran out.
    bool Add(const ImportedProxy& proxy) {
        const auto length = static_cast<uint8_t>(strnlen(proxy.host, kImportHostMax));
        const std::size_t at = bytes_.size();
        try {
            bytes_.resize(at + sizeof proxy.port + 1 + length);
        } catch (const std::bad_alloc&) {
            return false;
        }
        std::memcpy(&bytes_[at], &proxy.port, sizeof proxy.port);
        bytes_[at + sizeof proxy.port] = static_cast<char>(length);
        std::memcpy(&bytes_[at + sizeof proxy.port + 1], proxy.host, length);
        if (!proxy.access.Plain()) {
            try {
                accesses_.emplace_back(count_, proxy.access);
            } catch (const std::bad_alloc&) {
                bytes_.resize(at);
                return false;
            }
        }
        ++count_;
        return true;
    }
    // The kinds and credentials of the proxies that have them, by their place in the file.
    const std::vector<std::pair<int32_t, ProxyAccess>>& Accesses() const { return accesses_; }
    int32_t Count() const { return count_; }

    // Fills `records` (Count() of them) in the order the proxies came, as the import makes them.
    void MakeRecords(ProxyRecord* records) const {
        std::size_t at = 0;
        for (int32_t i = 0; i < count_; ++i) {
            ProxyRecord& record = records[i];
            record.Clear();
            std::memcpy(&record.port, &bytes_[at], sizeof record.port);
            at += sizeof record.port;
            const auto length = static_cast<uint8_t>(bytes_[at++]);
            std::memcpy(record.host, &bytes_[at], length);
            at += length;
            CopyField(record.ipText, "0.0.0.0");
            record.enabled = 1;
        }
    }

private:
    std::vector<char> bytes_;
    std::vector<std::pair<int32_t, ProxyAccess>> accesses_;  // only the few that are not plain
    int32_t count_ = 0;
};

ImportOutcome ReadAndAppend(std::FILE* file) {
    ListImport import;
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunkBytes]);
    if (!chunk) {
        ImportOutcome outcome;
        outcome.status = ListStatus::NoMemory;
        return outcome;
    }
    std::size_t got;
    while ((got = std::fread(chunk.get(), 1, kChunkBytes, file)) > 0 && import.Feed(chunk.get(), got)) {
    }
    if (std::ferror(file) != 0) {
        ImportOutcome outcome;
        outcome.fileError = errno;
        outcome.status = ListStatus::ReadFailed;
        return outcome;
    }
    return import.Append(ImportMode::All);
}

std::string EndpointText(const char* host, int32_t port) {
    return std::string(host, strnlen(host, kImportHostMax + 1)) + ":" + std::to_string(port);
}

}  // namespace

struct ListImport::Reading {
    int64_t room = 0;
    PackedProxies read;
    ImportLineReader reader;
    bool outOfMemory = false;
    bool finished = false;
    ImportOutcome outcome;
};

ListImport::ListImport() : reading_(new (std::nothrow) Reading) {
    if (reading_) {
        ProxyListLock lock;
        reading_->room = kMaxProxies - static_cast<int64_t>(ProxyList::Count());
    }
}

ListImport::~ListImport() = default;

bool ListImport::Feed(const char* data, std::size_t size) {
    if (!reading_ || reading_->outOfMemory) {
        return false;
    }
    Reading& r = *reading_;
    r.reader.Feed(data, size, [&r](const ImportedProxy& proxy) { return Take(r, proxy); });
    return !r.outOfMemory;
}

bool ListImport::Take(Reading& r, const ImportedProxy& proxy) {
    ++r.outcome.found;  // past the room only counted, for the TooMany message
    if (r.outcome.found <= r.room && !r.read.Add(proxy)) {
        r.outOfMemory = true;
        return false;
    }
    return true;
}

int64_t ListImport::Found() const {
    return reading_ ? reading_->outcome.found : 0;
}

bool ListImport::TooMany() const {
    return reading_ && reading_->outcome.found > reading_->room;
}

ImportOutcome ListImport::Append(ImportMode mode, std::vector<std::string>* addedEndpoints) {
    ImportOutcome outcome;
    if (!reading_) {
        outcome.status = ListStatus::NoMemory;
        return outcome;
    }
    Reading& r = *reading_;
    if (!r.outOfMemory && !r.finished) {
        r.reader.Finish([&r](const ImportedProxy& proxy) { return Take(r, proxy); });
        r.finished = true;
    }
    outcome.found = r.outcome.found;
    outcome.skipped = r.reader.Skipped();
    if (r.outOfMemory) {
        outcome.status = ListStatus::NoMemory;
        return outcome;
    }
    if (outcome.found > r.room) {
        outcome.status = ListStatus::TooMany;
        return outcome;
    }
    if (outcome.found == 0) {
        return outcome;
    }

    // The records are made outside the lock, so that browser connections are not held up.
    int32_t adding = r.read.Count();
    std::unique_ptr<ProxyRecord[]> added(new (std::nothrow) ProxyRecord[adding]);
    if (!added) {
        outcome.status = ListStatus::NoMemory;
        return outcome;
    }
    r.read.MakeRecords(added.get());
    std::vector<std::pair<int32_t, ProxyAccess>> accesses = r.read.Accesses();
    r.read = PackedProxies();

    std::unique_ptr<ProxyRecord[]> previous;
    {
        ProxyListLock lock;
        if (testingInProgress) {
            outcome.status = ListStatus::Busy;
            return outcome;
        }
        const int32_t now = ProxyList::Count();
        if (mode == ImportMode::OnlyNew) {
            // A refreshed source gives mostly what the list holds already: only host and port
            // pairs the list (and the earlier lines) lack are kept, and the kinds and credentials
            // of the records that stay are left as they are.
            std::unordered_set<std::string> known;
            try {
                const ProxyRecord* records = ProxyList::Records();
                for (int32_t i = 0; i < now; ++i) {
                    known.insert(EndpointText(records[i].host, records[i].port));
                }
                std::vector<std::pair<int32_t, ProxyAccess>> kept;
                int32_t to = 0;
                std::size_t nextAccess = 0;
                for (int32_t from = 0; from < adding; ++from) {
                    const bool fresh = known.insert(EndpointText(added[from].host, added[from].port)).second;
                    while (nextAccess < accesses.size() && accesses[nextAccess].first < from) {
                        ++nextAccess;
                    }
                    if (!fresh) {
                        continue;
                    }
                    if (nextAccess < accesses.size() && accesses[nextAccess].first == from) {
                        kept.emplace_back(to, accesses[nextAccess].second);
                    }
                    added[to++] = added[from];
                }
                adding = to;
                accesses = std::move(kept);
            } catch (const std::bad_alloc&) {
                outcome.status = ListStatus::NoMemory;
                return outcome;
            }
            if (adding == 0) {
                return outcome;
            }
        }
        if (adding > kMaxProxies - now) {
            outcome.status = ListStatus::TooMany;
            return outcome;
        }
        ProxyRecord* records = ProxyList::Allocate(now + adding, previous);
        if (records == nullptr) {
            outcome.status = ListStatus::NoMemory;
            return outcome;
        }
        std::copy(previous.get(), previous.get() + now, records);
        std::copy(added.get(), added.get() + adding, records + now);
        // Under the lock, so that no save writes the new records without their kinds.
        for (const auto& [index, access] : accesses) {
            SetProxyAccess(added[index].host, added[index].port, access);
        }
    }
    if (addedEndpoints != nullptr) {
        try {
            for (int32_t i = 0; i < adding; ++i) {
                addedEndpoints->push_back(EndpointText(added[i].host, added[i].port));
            }
        } catch (const std::bad_alloc&) {
        }
    }
    outcome.added = adding;
    return outcome;
}

ImportOutcome ImportProxyFile(const std::string& path) {
    ImportOutcome outcome;
    if (testingInProgress) {
        outcome.status = ListStatus::Busy;
        return outcome;
    }
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        outcome.fileError = errno;
        net::RecordErrno();
        outcome.status = ListStatus::CantOpen;
        return outcome;
    }
    return ReadAndAppend(file.get());
}

ImportOutcome ImportProxyStream(std::FILE* file) {
    if (testingInProgress) {
        ImportOutcome outcome;
        outcome.status = ListStatus::Busy;
        return outcome;
    }
    return ReadAndAppend(file);
}
