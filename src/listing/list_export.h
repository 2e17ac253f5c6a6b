// "Export all" and "Export anonymous": the working proxies, or the working anonymous ones, as a
// text list file of "host:port" lines in list order.
#pragma once

#include <cstdint>
#include <string>

#include "listing/list_command.h"
#include "state/proxy_record.h"

enum class ExportFilter {
    Responding,           // "Export all": every record whose `responding` is set
    RespondingAnonymous,  // "Export anonymous": `responding` and `anonymous` both set
};

// Whether the export writes the record; `enabled` plays no part.
bool PassesExportFilter(const ProxyRecord& record, ExportFilter filter);

// The file's text: "%s:%d\n" with host and port for each record that passes, in order. The number
// of lines goes to `lines` when given. A proxy of another kind than HTTP is written with its
// scheme ("socks5://host:port"); its user name and password only `withCredentials`
// ("http://user:password@host:port"), percent-escaped so that the import reads them back.
std::string ExportLines(const ProxyRecord* records, int32_t count, ExportFilter filter,
                        int32_t* lines = nullptr, bool withCredentials = false);

struct ExportOutcome {
    ListStatus status = ListStatus::Done;
    int32_t written = 0;  // proxies written
    int fileError = 0;    // errno of CantCreate and WriteFailed
};

// Creates (or empties) the file and writes the lines; an empty list leaves an empty file. The
// lines are taken from the list under its lock and written after it is released. Done, Busy,
// CantCreate (the thread's last socket error says why: report CantCreateText through the network
// error report) or WriteFailed. A file made `withCredentials` gets mode 0600 (one that is there
// keeps its mode).
ExportOutcome ExportProxyFile(const std::string& path, ExportFilter filter, bool withCredentials = false);
