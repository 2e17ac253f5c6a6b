// tessel --check: one check-all batch from the terminal, for scripts and machines without a
// display. Loads the settings and PROXY.DAT of the current folder, shows the batch's progress,
// prints the checked list and saves it.
#pragma once

#include <string>

#include "state/proxy_record.h"

// Returns the process exit code: 0 when the list was checked and saved; 1, with the reason on
// standard error, when the batch could not run, was interrupted, or the list could not be saved.
int RunCheckCommand();

// The checked list as a table: host, port, IP address, ping, working, anon, enabled.
std::string FormatProxyTable(const ProxyRecord* records, int count);
