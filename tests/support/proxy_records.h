// Proxy lists for tests: records as the list page adds them, and the process-wide list set and
// read whole.
#pragma once

#include <string>
#include <vector>

#include "state/proxy_file.h"
#include "state/proxy_record.h"

// A record as a freshly added one: host and port, ipText "0.0.0.0", enabled, no verdicts.
ProxyRecord MakeProxyRecord(const std::string& host, int port);

// Replaces the process-wide list with `records` (under the list lock).
void InstallProxyList(const std::vector<ProxyRecord>& records);

// A copy of the process-wide list (under the list lock).
std::vector<ProxyRecord> CopyProxyList();

// Writes `records` as a PROXY.DAT file at `path`.
void WriteListFile(const std::string& path, const std::vector<ProxyRecord>& records);

// Reads the PROXY.DAT file at `path` into `records`; how its decoding went.
ProxyFileStatus ReadListFile(const std::string& path, std::vector<ProxyRecord>& records);
