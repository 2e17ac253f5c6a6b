// The optional connection log: one text line per connect attempt to an upstream proxy, appended
// to programDir + ConnectionsLogName.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// "<mm/dd/yy> <HH:MM:SS> \t<address>:<port> \tconnected (<ms> ms)\n", or with "connection failed"
// in place of the connect time when the connect failed.
std::string ConnectionLogLine(const std::tm& local, uint32_t address, int32_t port, bool connected,
                              int32_t connectMs);

// Appends the line for now (local time). The file is opened for each line and closed again, so
// it can be read, moved or deleted while the relay runs; a file that cannot be opened is skipped
// without a word.
void AppendConnectionLog(uint32_t address, int32_t port, bool connected, int32_t connectMs);
