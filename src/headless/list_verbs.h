// tessel --list, --import, --export, --add, --delete, --dedupe and --prune: the list commands of
// the proxy list page for scripts and machines without a display. Each acts on PROXY.DAT in the
// program folder (programDir, set by the caller), through the same core routines as the page.
#pragma once

#include "app/command_line.h"

// Runs line.verb. Returns the process exit code: 0 when it was done (and a changed list saved);
// 1, with the reason on standard error, when another tessel runs in the folder, PROXY.DAT or the
// named file cannot be read or written, or the proxy to delete is not in the list. The list file
// is replaced whole or not at all (the save writes a new file and renames it over the old one).
int RunListVerb(const CommandLine& line);
