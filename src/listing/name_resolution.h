// "Get host names for all IPs": replaces the dotted IPv4 addresses that stand in the records'
// hosts by names that the name service confirms (a reverse lookup, then a forward lookup of the
// name found that must give the same address first). A worker thread walks the list; a progress
// dialog reads the four words below without a lock and may ask the worker to stop.
//
// Each lookup may take seconds; the worker holds the list lock only to read a record and to write
// its result back, never during a lookup, so that browser connections go on being served.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "listing/list_command.h"

extern std::atomic<bool> resolveAbort;       // set by the dialog: stop after the current record
extern std::atomic<bool> resolveDone;        // set by the worker when it has finished
extern std::atomic<int32_t> resolveTotal;    // records in this pass
extern std::atomic<int32_t> resolveCurrent;  // index of the record being looked up

// The name service, a seam for tests.
class NameService {
public:
    virtual ~NameService() = default;
    // Reverse lookup of an IPv4 address (network byte order): false when no name is found.
    virtual bool NameOf(uint32_t address, std::string& name) = 0;
    // Forward lookup: the first IPv4 address of `name` and the name the service gives for it
    // (its canonical name, normally `name` itself); false when the name does not resolve.
    virtual bool AddressOf(const std::string& name, uint32_t& address, std::string& officialName) = 0;
};

// getnameinfo and getaddrinfo, both safe on any thread.
NameService& SystemNameService();

// The worker's pass, in the calling thread. For each record while resolveAbort is clear: when
// its host reads as a dotted address (inet_addr's rule), `address` becomes that value, and when
// the address's name resolves forward to the same first address, `host` becomes the forward
// result's name (at most 79 characters). Records whose host is a name, and lookups that fail,
// leave `host` alone. A result goes back to the record it was read from when that still holds
// the same host and port, else to the first that does, else nowhere. Sets resolveDone last.
void ResolveNamesWorker(NameService& names);

// The command: Busy while a check-all batch runs (nothing is looked up); otherwise clears
// resolveAbort and resolveDone and starts ResolveNamesWorker with the system's name service on a
// thread of its own. Done, or NoThread (resolveDone is then set, so a dialog closes at once).
ListStatus StartResolveNames();
