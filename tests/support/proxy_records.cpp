// Proxy lists for tests.
#include "support/proxy_records.h"

#include <algorithm>

#include "state/proxy_list.h"

ProxyRecord MakeProxyRecord(const std::string& host, int port) {
    ProxyRecord record;
    record.Clear();
    CopyField(record.host, host.c_str());
    record.port = port;
    CopyField(record.ipText, "0.0.0.0");
    record.enabled = 1;
    return record;
}

void InstallProxyList(const std::vector<ProxyRecord>& records) {
    ProxyListLock lock;
    ProxyRecord* array = ProxyList::Allocate(static_cast<int32_t>(records.size()));
    std::copy(records.begin(), records.end(), array);
}

std::vector<ProxyRecord> CopyProxyList() {
    ProxyListLock lock;
    const ProxyRecord* first = ProxyList::Records();
    return std::vector<ProxyRecord>(first, first + ProxyList::Count());
}
