// "Import proxy list": appends the proxies of a text list file to the list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "listing/list_command.h"

struct ImportOutcome {
    ListStatus status = ListStatus::Done;
    int32_t added = 0;
    int64_t found = 0;    // lines that gave a proxy (also when they were too many to take)
    int64_t skipped = 0;  // lines that gave none, blank lines left out (ImportLineReader::Skipped)
    int fileError = 0;    // errno of CantOpen and ReadFailed
};

struct ImportedProxy;

enum class ImportMode {
    All,      // every proxy read, duplicates and all (the import commands)
    OnlyNew,  // only host and port pairs the list does not hold yet (a refreshed source)
};

// One import fed in pieces as they come (a download): the proxies are read and kept packed as in
// ImportProxyFile, and nothing reaches the list before Append, so input that fails half way
// leaves the list as it was.
class ListImport {
public:
    ListImport();
    ~ListImport();
    ListImport(const ListImport&) = delete;
    ListImport& operator=(const ListImport&) = delete;

    // False once memory ran out: stop feeding, Append then says NoMemory.
    bool Feed(const char* data, std::size_t size);
    // Proxies read so far, and whether they are more than the list has room for.
    int64_t Found() const;
    bool TooMany() const;
    // Ends the input and appends as ImportProxyFile does (statuses as there, never CantOpen or
    // ReadFailed). With `addedEndpoints`, the "host:port" of each record appended, in order.
    ImportOutcome Append(ImportMode mode, std::vector<std::string>* addedEndpoints = nullptr);

private:
    struct Reading;
    static bool Take(Reading& reading, const ImportedProxy& proxy);
    std::unique_ptr<Reading> reading_;
};

// Reads the file once, from its start to its end, in fixed chunks and never whole, so that a pipe
// does as well as a file (tessel --import <(curl ...)). The proxies of its lines (import_parser.h)
// are kept packed while it is read; then they are appended after the existing records, in file
// order, each as a fresh record (host cut to 79 characters, port, "0.0.0.0", no verdicts,
// enabled), a proxy given with a kind or credentials with its entry in proxy_kinds.h. Existing
// records are never changed and duplicates are not looked for, but a line with a kind or
// credentials sets them for every record of its host and port, as there is one entry for each. The list lock
// is held only to put the new array in place, not while the file is read. Once the file holds
// more proxies than the list has room for, the rest are only counted, so that `found` says how
// many there were while memory stays bounded by the list's limit.
//
// Done (also when no line was taken: the front end then still says kNeedCheckAllText), Busy,
// CantOpen (the thread's last socket error says why: report CantOpenText through the network
// error report), ReadFailed, TooMany (more than kMaxProxies in all) or NoMemory; on any of these
// the list is unchanged.
ImportOutcome ImportProxyFile(const std::string& path);

// As ImportProxyFile, from `file` as it stands (standard input for "tessel --import -"), read to
// its end and left open; never CantOpen.
ImportOutcome ImportProxyStream(std::FILE* file);
