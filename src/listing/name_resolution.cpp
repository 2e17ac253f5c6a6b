// The host name resolution worker.
#include "listing/name_resolution.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "checking/check_all.h"
#include "net/socket.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"
#include "state/threads.h"

std::atomic<bool> resolveAbort{false};
std::atomic<bool> resolveDone{false};
std::atomic<int32_t> resolveTotal{0};
std::atomic<int32_t> resolveCurrent{0};

namespace {

class SystemNames : public NameService {
public:
    bool NameOf(uint32_t address, std::string& name) override {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = address;
        char text[NI_MAXHOST];
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, text, sizeof text, nullptr, 0,
                        NI_NAMEREQD) != 0) {
            return false;
        }
        name = text;
        return true;
    }

    bool AddressOf(const std::string& name, uint32_t& address, std::string& officialName) override {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* results = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) {
            return false;
        }
        address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
        officialName = results->ai_canonname != nullptr ? results->ai_canonname : name;
        freeaddrinfo(results);
        return true;
    }
};

bool SameProxy(const ProxyRecord& a, const ProxyRecord& b) {
    return a.port == b.port && std::strncmp(a.host, b.host, sizeof a.host) == 0;
}

// The record that was read at `index` as `read`: still there unless the list changed meanwhile,
// else the first of the same host and port; nullptr when none. List lock held.
ProxyRecord* Locate(int32_t index, const ProxyRecord& read) {
    ProxyRecord* records = ProxyList::Records();
    const int32_t count = ProxyList::Count();
    if (index < count && SameProxy(records[index], read)) {
        return &records[index];
    }
    for (int32_t i = 0; i < count; ++i) {
        if (SameProxy(records[i], read)) {
            return &records[i];
        }
    }
    return nullptr;
}

}  // namespace

NameService& SystemNameService() {
    static SystemNames names;
    return names;
}

void ResolveNamesWorker(NameService& names) {
    resolveDone = false;
    {
        ProxyReadLock lock;
        resolveTotal = ProxyList::Count();
    }
    resolveCurrent = 0;
    for (int32_t i = 0; !resolveAbort; ++i) {
        ProxyRecord read;
        {
            ProxyReadLock lock;
            if (i >= ProxyList::Count()) {
                break;
            }
            read = ProxyList::Records()[i];
        }
        resolveCurrent = i;
        const uint32_t address = net::ParseAddress(read.host);
        if (address == net::kNoAddress) {
            continue;  // a name already, or the all-ones address
        }
        {
            ProxyListLock lock;
            if (ProxyRecord* record = Locate(i, read)) {
                record->address = address;
            }
        }
        std::string name;
        uint32_t forward = 0;
        std::string official;
        if (!names.NameOf(address, name) || !names.AddressOf(name, forward, official) || forward != address) {
            continue;
        }
        ProxyListLock lock;
        if (ProxyRecord* record = Locate(i, read)) {
            // The kind and credentials go with the record to its new name; the entry of the
            // address goes at the next save, unless another record still has it.
            const ProxyAccess access = ProxyAccessOf(record->host, record->port);
            CopyField(record->host, official.c_str());
            if (!access.Plain()) {
                SetProxyAccess(record->host, record->port, access);
            }
        }
    }
    resolveDone = true;
}

ListStatus StartResolveNames() {
    if (testingInProgress) {
        return ListStatus::Busy;
    }
    resolveAbort = false;
    resolveDone = false;
    if (!StartDetachedThread([] { ResolveNamesWorker(SystemNameService()); }, kWorkerStackBytes)) {
        resolveDone = true;
        return ListStatus::NoThread;
    }
    return ListStatus::Done;
}
