// tessel --check: one check-all batch from the terminal, for scripts and machines without a
// display. Loads the settings and PROXY.DAT of the program folder (programDir, set by the
// caller), shows the batch's progress, prints the checked list and saves it.
#pragma once

#include <string>
#include <vector>

#include "checking/check_all.h"
#include "state/proxy_record.h"

// Returns the process exit code: 0 when the list was checked and saved; 1, with the reason on
// standard error, when another tessel runs in the folder, the batch could not run, was
// interrupted, or the list could not be saved. The table has a last column that says why each
// proxy that does not work failed (known only from this check: never stored).
int RunCheckCommand();

// The last column of that table: why each record that does not work failed. The check's own
// reason (`checkNotes`, in the order of the list when the check began: the list is sorted since,
// so a record takes the first unused note of its host and port), else the last reason live health
// noted for its endpoint; empty for a working record and for one with neither.
std::vector<std::string> FailureReasons(const std::vector<FailureNote>& checkNotes,
                                        const ProxyRecord* records, int count);
