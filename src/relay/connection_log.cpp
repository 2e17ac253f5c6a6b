// The connection log.
#include "relay/connection_log.h"

#include <cstdio>

#include "net/socket.h"
#include "state/flags.h"
#include "state/settings.h"

std::string ConnectionLogLine(const std::tm& local, uint32_t address, int32_t port, bool connected,
                              int32_t connectMs) {
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%m/%d/%y", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    const std::string dotted = net::DottedAddress(address);
    char line[128];
    if (connected) {
        std::snprintf(line, sizeof line, "%s %s \t%s:%d \tconnected (%d ms)\n", date, time, dotted.c_str(),
                      port, connectMs);
    } else {
        std::snprintf(line, sizeof line, "%s %s \t%s:%d \tconnection failed\n", date, time, dotted.c_str(),
                      port);
    }
    return line;
}

void AppendConnectionLog(uint32_t address, int32_t port, bool connected, int32_t connectMs) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string line = ConnectionLogLine(local, address, port, connected, connectMs);
    const std::string path = programDir + ConnectionsLogName.Get();
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        return;
    }
    std::fputs(line.c_str(), file);
    std::fclose(file);
}
