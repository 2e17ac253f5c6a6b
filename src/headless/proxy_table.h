// The proxy list as a table for the terminal, as --check and --list print it.
#pragma once

#include <string>
#include <vector>

#include "state/proxy_record.h"

// "1 proxy", "2 proxies", "0 proxies".
std::string ProxyCountText(long long count);

// One line per record: host, port, IP address, ping, working, anon, enabled, kind, user (the user
// name of a proxy with credentials, never its password; "-" without) and, when `reasons`
// is given (one text per record), a last column "why"; a header line first and a summary line
// ("2 proxies, 1 working, 0 anonymous") last. Columns are as wide as their longest text, so long
// host names keep them aligned. Control characters of hosts from odd files print as '?'.
std::string FormatProxyTable(const ProxyRecord* records, int count,
                             const std::vector<std::string>* reasons = nullptr);
