// The access of a relayed connection's proxy.
#include "relay/upstream_access.h"

#include <cstring>

#include "net/socket.h"
#include "state/proxy_list.h"

ProxyAccess UpstreamAccess(uint32_t address, int32_t port) {
    if (ProxyAccessEntries() == 0) {
        return {};
    }
    // The entries are keyed by the host as entered, which may be a name: the record at this
    // address tells it. Their lock is taken after the list lock, never inside it the other way.
    char host[sizeof(ProxyRecord::host)] = "";
    {
        ProxyReadLock lock;
        if (const ProxyRecord* record = FindByEndpoint(address, port)) {
            std::memcpy(host, record->host, sizeof host);
            host[sizeof host - 1] = '\0';
        }
    }
    if (host[0] == '\0') {
        return ProxyAccessOf(net::DottedAddress(address).c_str(), port);
    }
    return ProxyAccessOf(host, port);
}
