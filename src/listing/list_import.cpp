// Importing a text list file.
#include "listing/list_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "checking/check_all.h"
#include "listing/import_parser.h"
#include "net/socket_error.h"
#include "state/proxy_list.h"

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Feeds the whole file to `reader` from its start; false when reading fails, or `take` stopped it.
template <typename Take>
bool ReadFile(std::FILE* file, ImportLineReader& reader, Take&& take) {
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return false;
    }
    std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
    std::size_t got;
    while ((got = std::fread(chunk.get(), 1, kChunkBytes, file)) > 0) {
        if (!reader.Feed(chunk.get(), got, take)) {
            return true;  // stopped on purpose
        }
    }
    if (std::ferror(file) != 0) {
        return false;
    }
    reader.Finish(take);
    return true;
}

void FillImported(ProxyRecord& record, const ImportedProxy& proxy) {
    record.Clear();
    CopyField(record.host, proxy.host);
    record.port = proxy.port;
    CopyField(record.ipText, "0.0.0.0");
    record.enabled = 1;
}

}  // namespace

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

    // First pass: how many lines hold a colon.
    int64_t found = 0;
    ImportLineReader reader;
    if (!ReadFile(file.get(), reader, [&found](const ImportedProxy&) {
            ++found;
            return true;
        })) {
        outcome.fileError = errno;
        outcome.status = ListStatus::ReadFailed;
        return outcome;
    }
    outcome.found = found;
    int32_t count;
    {
        ProxyListLock lock;
        count = ProxyList::Count();
    }
    if (found > kMaxProxies - static_cast<int64_t>(count)) {
        outcome.status = ListStatus::TooMany;
        return outcome;
    }
    if (found == 0) {
        return outcome;
    }

    // Second pass, into an array of its own outside the lock, so that browser connections are
    // not held up while the file is read.
    const int32_t adding = static_cast<int32_t>(found);
    std::unique_ptr<ProxyRecord[]> added(new (std::nothrow) ProxyRecord[adding]);
    if (!added) {
        outcome.status = ListStatus::NoMemory;
        return outcome;
    }
    int32_t filled = 0;
    ImportLineReader second;
    if (!ReadFile(file.get(), second, [&](const ImportedProxy& proxy) {
            FillImported(added[filled++], proxy);
            return filled < adding;
        })) {
        outcome.fileError = errno;
        outcome.status = ListStatus::ReadFailed;
        return outcome;
    }
    for (int32_t i = filled; i < adding; ++i) {
        added[i].Clear();
    }
    file.reset();

    std::unique_ptr<ProxyRecord[]> previous;
    {
        ProxyListLock lock;
        if (testingInProgress) {
            outcome.status = ListStatus::Busy;
            return outcome;
        }
        const int32_t now = ProxyList::Count();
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
    }
    outcome.added = adding;
    return outcome;
}
