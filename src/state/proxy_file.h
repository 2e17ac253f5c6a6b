// PROXY.DAT, the binary proxy list file in the program folder: the magic "QVTL", a version byte,
// a little-endian count and fixed-width records (115 bytes; 114 in versions 0 and 1, which lack
// the trailing `enabled` byte). Fields are packed in file order, with no gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "state/proxy_record.h"

inline constexpr const char* kProxyFileName = "PROXY.DAT";
inline constexpr std::size_t kProxyFileHeaderBytes = 9;
inline constexpr std::size_t kProxyFileRecordBytes = 115;

// The file's bytes for a list, in the version 2 layout.
std::vector<uint8_t> EncodeProxyList(const ProxyRecord* records, int32_t count);

enum class ProxyFileStatus { Ok, BadMagic, Truncated, NegativeCount };

// Reads a file's bytes into records. Files of version 0 and 1 come back with every record enabled;
// any version above 1 is read in the version 2 layout. `tested` and `inUse` are 0. A count larger
// than the bytes can hold is Truncated, found before any record is allocated.
ProxyFileStatus DecodeProxyList(const uint8_t* data, std::size_t size, std::vector<ProxyRecord>& records);

// How a load of PROXY.DAT went. NoFile: there is none yet (a first run); the list is left as it
// was and the save at shutdown creates the file.
enum class ListLoad { Loaded, NoFile, Failed };

// Loads programDir + PROXY.DAT into the list. Failed when the file is there but cannot be opened
// (the list is left as it was) or cannot be read whole (the list is emptied). A file with the
// wrong magic is also reported as "File corrupt: PROXY.DAT". The bytes of an unreadable file are
// kept as PROXY.DAT.bad, so that the next save does not destroy them. A file that is there but
// cannot be opened or read, or whose records do not fit in memory (the list is then left as it
// was), is reported, and no save of this run writes over it.
// It also reads PROXY.KINDS beside it (proxy_kinds.h); a missing one leaves every proxy plain. One
// that cannot be opened or read is reported and not written over in this run (the list still is);
// one with lines that cannot be read gives the others, and its bytes are kept as PROXY.KINDS.bad.
ListLoad LoadProxyList();

// Writes the list to programDir + PROXY.DAT through a temporary file that is flushed to disk and
// then renamed over it, so a failed save leaves the old file whole. On failure, and when the last
// load met a file it could not read, shows "Error writing: PROXY.DAT" and returns false.
// PROXY.KINDS is written with it, the same way and always with mode 0600, holding the entries of
// the records the list still has; it is made only once some proxy has an entry. When it cannot
// be written, neither file changes and "Error writing: PROXY.KINDS" is shown.
bool SaveProxyList();

// Whether LoadProxyList has run in this process. A list that was never loaded must not be saved
// over the file at shutdown.
bool ProxyListLoadAttempted();
