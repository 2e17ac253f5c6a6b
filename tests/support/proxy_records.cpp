// Proxy lists for tests.
#include "support/proxy_records.h"

#include <algorithm>

#include "state/proxy_list.h"
#include "support/temp_dir.h"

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

void WriteListFile(const std::string& path, const std::vector<ProxyRecord>& records) {
    const std::vector<uint8_t> bytes = EncodeProxyList(records.data(), static_cast<int32_t>(records.size()));
    WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

ProxyFileStatus ReadListFile(const std::string& path, std::vector<ProxyRecord>& records) {
    const std::string bytes = ReadFileText(path);
    return DecodeProxyList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), records);
}
