// "Import proxy list": appends the proxies of a text list file to the list.
#pragma once

#include <cstdint>
#include <string>

#include "listing/list_command.h"

struct ImportOutcome {
    ListStatus status = ListStatus::Done;
    int32_t added = 0;
    int64_t found = 0;  // lines with a colon in the file (also when they were too many to take)
    int fileError = 0;  // errno of CantOpen and ReadFailed
};

// Reads the file twice, in fixed chunks, never whole: a first pass counts the lines with a colon
// (N), a second fills N new records appended after the existing ones, in file order, each as a
// fresh record (host cut to 79 characters, port, "0.0.0.0", no verdicts, enabled); existing
// records are never changed and duplicates are not looked for. The list lock is held only to put
// the new array in place, not while the file is read. Should the file hold fewer such lines at
// the second pass, the records left over stay cleared.
//
// Done (also when no line was taken: the front end then still says kNeedCheckAllText), Busy,
// CantOpen (the thread's last socket error says why: report CantOpenText through the network
// error report), ReadFailed, TooMany (more than kMaxProxies in all) or NoMemory; on any of these
// the list is unchanged.
ImportOutcome ImportProxyFile(const std::string& path);
