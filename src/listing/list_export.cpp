// Exporting the working proxies.
#include "listing/list_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checking/check_all.h"
#include "net/socket_error.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"

namespace {

// Escapes what an import would not read back as it was: every byte but letters, digits and
// "-._~".
void AppendEscaped(std::string& text, const std::string& field) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            text += c;
        } else {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        }
    }
}

// Creates or empties the file; a new one that will hold passwords is readable by its owner only.
std::FILE* OpenForExport(const std::string& path, bool ownerOnly) {
    if (!ownerOnly) {
        return std::fopen(path.c_str(), "w");
    }
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor, "w");
    if (file == nullptr) {
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

}  // namespace

bool PassesExportFilter(const ProxyRecord& record, ExportFilter filter) {
    if (!record.responding) {
        return false;
    }
    return filter == ExportFilter::Responding || record.anonymous;
}

std::string ExportLines(const ProxyRecord* records, int32_t count, ExportFilter filter, int32_t* lines,
                        bool withCredentials) {
    std::string text;
    int32_t written = 0;
    const bool anyAccess = ProxyAccessEntries() > 0;
    for (int32_t i = 0; i < count; ++i) {
        const ProxyRecord& record = records[i];
        if (PassesExportFilter(record, filter)) {
            const ProxyAccess access = anyAccess ? ProxyAccessOf(record.host, record.port) : ProxyAccess{};
            const bool credentials = withCredentials && access.HasCredentials();
            if (access.kind != ProxyKind::Http || credentials) {
                text += ProxyKindName(access.kind);
                text += "://";
            }
            if (credentials) {
                AppendEscaped(text, access.user);
                if (!access.password.empty()) {
                    text += ':';
                    AppendEscaped(text, access.password);
                }
                text += '@';
            }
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

ExportOutcome ExportProxyFile(const std::string& path, ExportFilter filter, bool withCredentials) {
    ExportOutcome outcome;
    if (testingInProgress) {
        outcome.status = ListStatus::Busy;
        return outcome;
    }
    std::FILE* file = OpenForExport(path, withCredentials);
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
        text = ExportLines(ProxyList::Records(), ProxyList::Count(), filter, &lines, withCredentials);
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
