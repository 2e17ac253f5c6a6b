// Exporting the working proxies.
#include "listing/list_export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checking/check_all.h"
#include "net/socket_error.h"
#include "state/proxy_list.h"

bool PassesExportFilter(const ProxyRecord& record, ExportFilter filter) {
    if (!record.responding) {
        return false;
    }
    return filter == ExportFilter::Responding || record.anonymous;
}

std::string ExportLines(const ProxyRecord* records, int32_t count, ExportFilter filter, int32_t* lines) {
    std::string text;
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ProxyRecord& record = records[i];
        if (PassesExportFilter(record, filter)) {
            text.append(record.host, strnlen(record.host, sizeof record.host));
            text += ':';
            text += std::to_string(record.port);
            text += '\n';
            ++written;
        }
    }
    if (lines != nullptr) {
        *lines = written;
    }
    return text;
}

ExportOutcome ExportProxyFile(const std::string& path, ExportFilter filter) {
    ExportOutcome outcome;
    if (testingInProgress) {
        outcome.status = ListStatus::Busy;
        return outcome;
    }
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        outcome.fileError = errno;
        net::RecordErrno();
        outcome.status = ListStatus::CantCreate;
        return outcome;
    }
    std::string text;
    int32_t lines = 0;
    {
        ProxyReadLock lock;
        text = ExportLines(ProxyList::Records(), ProxyList::Count(), filter, &lines);
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int error = errno;
    // The close flushes what the stream still holds; a full disk shows here.
    const bool closed = std::fclose(file) == 0;
    if (!closed || !written) {
        outcome.fileError = closed ? error : errno;
        outcome.status = ListStatus::WriteFailed;
        return outcome;
    }
    outcome.written = lines;
    return outcome;
}
