// Reading the connection log: "date time \tip:port \tconnected (N ms)" or "... \tconnection failed".
#include "connection_log_tally.h"

#include <fstream>

namespace soak {

// Reads the log line by line; a file that cannot be opened leaves `found` false and every count at
// zero.
ConnectionLogTally TallyConnectionLog(const std::string& path) {
    ConnectionLogTally tally;
    std::ifstream log(path);
    tally.found = static_cast<bool>(log);
    std::string line;
    while (std::getline(log, line)) {
        const std::size_t first = line.find('\t');
        // The endpoint lies between the first tab and the next " \t"; a line lacking either
        // separator is counted as unreadable.
        const std::size_t second = first == std::string::npos ? first : line.find(" \t", first + 1);
        if (second == std::string::npos) {
            ++tally.unreadable;
            continue;
        }
        const std::string endpoint = line.substr(first + 1, second - first - 1);
        const std::string outcome = line.substr(second + 2);
        // Only the "connected" prefix must match, so any "(N ms)" suffix is accepted; a failure
        // must match its text exactly.
        if (outcome.rfind("connected", 0) == 0) {
            ++tally.connected[endpoint];
        } else if (outcome == "connection failed") {
            ++tally.failed[endpoint];
        } else {
            ++tally.unreadable;
        }
    }
    return tally;
}

}  // namespace soak
