// Counts of tessel's connection log: the connects it made to each proxy and the ones that failed.
// The soak run needs them to account for connections that ended before the upstream saw them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace soak {

struct ConnectionLogTally {
    std::map<std::string, uint64_t> connected;  // by "ip:port"
    std::map<std::string, uint64_t> failed;
    uint64_t unreadable = 0;  // lines of neither kind
    bool found = false;
};

ConnectionLogTally TallyConnectionLog(const std::string& path);

}  // namespace soak
