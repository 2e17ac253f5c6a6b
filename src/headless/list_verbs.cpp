// The list verbs.
#include "headless/list_verbs.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "headless/folder_claim.h"
#include "headless/proxy_table.h"
#include "listing/list_download.h"
#include "listing/list_edit.h"
#include "listing/list_export.h"
#include "listing/list_import.h"
#include "listing/list_texts.h"
#include "state/flags.h"
#include "state/proxy_file.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"

namespace {

std::string ListPath() {
    return programDir + kProxyFileName;
}

void Fail(const std::string& text) {
    std::fprintf(stderr, "tessel: %s\n", text.c_str());
}

std::string WithReason(const std::string& text, int error) {
    return error != 0 ? text + " (" + std::strerror(error) + ")" : text;
}

// Loads PROXY.DAT. A missing file is an empty list for the verbs that add to it, and an error for
// the others; a file that cannot be read is always an error (its own message has been shown).
bool LoadList(ListVerb verb) {
    switch (LoadProxyList()) {
        case ListLoad::Loaded:
            return true;
        case ListLoad::NoFile:
            if (verb == ListVerb::Import || verb == ListVerb::Add) {
                return true;
            }
            Fail("there is no proxy list " + ListPath());
            return false;
        case ListLoad::Failed:
            break;
    }
    Fail("cannot read the proxy list " + ListPath() + "; nothing was changed");
    return false;
}

int Save() {
    if (!SaveProxyList()) {
        Fail(ListPath() + " could not be written; it is left as it was");
        return 1;
    }
    return 0;
}

int32_t ListCount() {
    ProxyReadLock lock;
    return ProxyList::Count();
}

std::string Endpoint(const CommandLine& line) {
    return line.host + ":" + std::to_string(line.hostPort);
}

// "socks5 user alice", "http user bob", "socks4": never the password.
std::string AccessNote(const ProxyAccess& access) {
    if (access.Plain()) {
        return "";
    }
    std::string note = ProxyKindName(access.kind);
    if (!access.user.empty()) {
        note += " user " + AccessLabel(ProxyAccess{ProxyKind::Http, access.user, {}});
    }
    return note;
}

int List() {
    std::string table;
    {
        ProxyReadLock lock;
        table = FormatProxyTable(ProxyList::Records(), ProxyList::Count());
    }
    std::fwrite(table.data(), 1, table.size(), stdout);
    return 0;
}

// Downloads the list at line.file, showing on a terminal how much has come.
bool Download(const std::string& address, ImportOutcome& outcome) {
    EnsureCoreApplication();
    const bool terminal = isatty(STDERR_FILENO) == 1;
    bool shown = false;
    const DownloadOutcome downloaded =
        ImportFromAddress(address, ImportMode::All, [&](int64_t received, int64_t total) {
            if (terminal) {
                std::fprintf(stderr, "\rDownloading %s: %lld KB%s", address.c_str(),
                             static_cast<long long>(received / 1024),
                             total > 0 ? (" of " + std::to_string(total / 1024) + " KB").c_str() : "");
                shown = true;
            }
            return true;
        });
    if (shown) {
        std::fputs("\n", stderr);
    }
    if (downloaded.status != DownloadStatus::Done) {
        Fail(downloaded.message);
        return false;
    }
    outcome = downloaded.import;
    return true;
}

int Import(const CommandLine& line) {
    // "-" reads standard input, as a pipe into tessel gives it.
    const bool standardInput = line.file == "-";
    const std::string name = standardInput ? "standard input" : line.file;
    ImportOutcome outcome;
    if (IsListAddress(line.file)) {
        if (!Download(line.file, outcome)) {
            return 1;
        }
    } else {
        outcome = standardInput ? ImportProxyStream(stdin) : ImportProxyFile(line.file);
    }
    switch (outcome.status) {
        case ListStatus::Done:
            break;
        case ListStatus::CantOpen:
            Fail(WithReason(CantOpenText(name), outcome.fileError));
            return 1;
        case ListStatus::ReadFailed:
            Fail(WithReason(CantReadText(name), outcome.fileError));
            return 1;
        case ListStatus::TooMany:
            Fail(TooManyText(name, outcome.found + ListCount(), kMaxProxies));
            return 1;
        default:
            Fail(NoMemoryText(name));
            return 1;
    }
    if (Save() != 0) {
        return 1;
    }
    const std::string skipped = outcome.skipped == 0 ? ""
                                                     : ", skipped " + std::to_string(outcome.skipped) +
                                                           (outcome.skipped == 1 ? " line without a proxy"
                                                                                 : " lines without a proxy");
    std::printf("Imported %s from %s%s; the list holds %s. Run tessel --check to test them.\n",
                ProxyCountText(outcome.added).c_str(), name.c_str(), skipped.c_str(),
                ProxyCountText(ListCount()).c_str());
    return 0;
}

int Export(const CommandLine& line) {
    const ExportOutcome outcome = ExportProxyFile(
        line.file, line.anonymous ? ExportFilter::RespondingAnonymous : ExportFilter::Responding,
        line.withCredentials);
    if (outcome.status == ListStatus::CantCreate) {
        Fail(WithReason(CantCreateText(line.file), outcome.fileError));
        return 1;
    }
    if (outcome.status != ListStatus::Done) {
        Fail(WithReason(CantWriteText(line.file), outcome.fileError));
        return 1;
    }
    std::printf("Exported %s to %s\n", ProxyCountText(outcome.written).c_str(), line.file.c_str());
    return 0;
}

int Add(const CommandLine& line) {
    if (!RowsOfProxy(line.host, line.hostPort).empty()) {
        if (line.access.Plain() || ProxyAccessOf(line.host.c_str(), line.hostPort) == line.access) {
            std::printf("%s is in the list already; nothing was changed\n", Endpoint(line).c_str());
            return 0;
        }
        // The proxy is there: what is new is how to reach it.
        SetProxyAccess(line.host.c_str(), line.hostPort, line.access);
        if (Save() != 0) {
            return 1;
        }
        std::printf("%s is in the list already; now %s\n", Endpoint(line).c_str(),
                    AccessNote(line.access).c_str());
        return 0;
    }
    const AddOutcome outcome = AddProxy(line.host, line.hostPort, line.access);
    if (outcome.status == ListStatus::TooMany) {
        Fail("the list holds " + ProxyCountText(kMaxProxies) + ", as many as it can; nothing was added");
        return 1;
    }
    if (outcome.status != ListStatus::Done) {
        Fail("not enough memory to add " + Endpoint(line));
        return 1;
    }
    if (Save() != 0) {
        return 1;
    }
    const std::string note = AccessNote(line.access);
    std::printf("Added %s%s. Run tessel --check to test it.\n", Endpoint(line).c_str(),
                note.empty() ? "" : (" (" + note + ")").c_str());
    return 0;
}

int Delete(const CommandLine& line) {
    const RowSet rows = RowsOfProxy(line.host, line.hostPort);
    if (rows.empty()) {
        Fail(Endpoint(line) + " is not in the list " + ListPath());
        return 1;
    }
    if (DeleteRows(rows, 0).status != ListStatus::Done) {
        Fail("not enough memory to delete " + Endpoint(line));
        return 1;
    }
    if (Save() != 0) {
        return 1;
    }
    std::printf("Deleted %s (%s); the list holds %s\n", Endpoint(line).c_str(),
                ProxyCountText(static_cast<long long>(rows.size())).c_str(),
                ProxyCountText(ListCount()).c_str());
    return 0;
}

// --dedupe and --prune: the list is saved only when something went.
int Remove(ListVerb verb) {
    const RemoveOutcome outcome = verb == ListVerb::Dedupe ? DeleteDuplicates() : DeleteNonResponding();
    if (outcome.status == ListStatus::NoMemory) {
        Fail("not enough memory to rebuild the list; nothing was changed");
        return 1;
    }
    if (outcome.removed > 0 && Save() != 0) {
        return 1;
    }
    if (verb == ListVerb::Dedupe) {
        std::printf("%s\n", DuplicatesResultText(outcome.removed).c_str());
    } else {
        std::printf("Deleted %s that did not respond; the list holds %s\n",
                    ProxyCountText(outcome.removed).c_str(), ProxyCountText(ListCount()).c_str());
    }
    return 0;
}

}  // namespace

int RunListVerb(const CommandLine& line) {
    if (!ClaimProgramFolder("it may write PROXY.DAT at any time. Stop it first; nothing was done.")) {
        return 1;
    }
    if (!LoadList(line.verb)) {
        return 1;
    }
    int code = 1;
    switch (line.verb) {
        case ListVerb::List:
            code = List();
            break;
        case ListVerb::Import:
            code = Import(line);
            break;
        case ListVerb::Export:
            code = Export(line);
            break;
        case ListVerb::Add:
            code = Add(line);
            break;
        case ListVerb::Delete:
            code = Delete(line);
            break;
        case ListVerb::Dedupe:
        case ListVerb::Prune:
            code = Remove(line.verb);
            break;
        case ListVerb::None:
            break;
    }
    std::fflush(stdout);
    return code;
}
