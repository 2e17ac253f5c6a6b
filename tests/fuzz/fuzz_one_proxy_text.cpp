// A text proxy list as the import reads it: fed in pieces of any size, the reader finds the same
// proxies, in file order, as a plain reading of each line on its own by the documented rule (the
// host from the first character that is no blank or tab up to a blank, tab or colon, cut at 79;
// then the separators; an optional sign and the digits of the port, clamped into 32 bits; only
// lines with a colon count; a zero byte ends a line's readable text). Hosts are terminated and
// never hold a separator or a line end.
//
// Input: one byte, the size of the pieces the file is read in (0: all at once), then the file.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "listing/import_parser.h"

namespace {

struct Expected {
    std::string_view host;
    int32_t port;
};

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ':';
}

bool ReadLine(std::string_view line, Expected& proxy) {
    line = line.substr(0, line.find('\0'));
    if (line.find(':') == std::string_view::npos) {
        return false;
    }
    std::size_t i = line.find_first_not_of(" \t");
    i = i == std::string_view::npos ? line.size() : i;
    const std::size_t hostStart = i;
    while (i < line.size() && !IsSeparator(line[i])) {
        ++i;
    }
    proxy.host = line.substr(hostStart, std::min(i - hostStart, kImportHostMax));
    while (i < line.size() && IsSeparator(line[i])) {
        ++i;
    }
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = std::min<int64_t>(value * 10 + (line[i] - '0'), int64_t{1} << 32);
    }
    value = negative ? -value : value;
    proxy.port = static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return true;
}

}  // namespace

void FuzzOneProxyText(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t pieceBytes = data[0] == 0 ? size : data[0];
    HeapCopy file(data + 1, size - 1);

    std::vector<ImportedProxy> read;
    auto take = [&](const ImportedProxy& proxy) {
        read.push_back(proxy);
        return true;
    };
    ImportLineReader reader;
    for (std::size_t at = 0; at < file.size(); at += pieceBytes) {
        HeapCopy piece(file.data() + at, std::min(pieceBytes, file.size() - at));
        FUZZ_CHECK(reader.Feed(piece.data(), piece.size(), take));
    }
    reader.Finish(take);

    std::vector<Expected> expected;
    std::string_view rest = file.view();
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        Expected proxy{};
        if (ReadLine(rest.substr(0, end), proxy)) {
            expected.push_back(proxy);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    FUZZ_CHECK(read.size() == expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::size_t length = strnlen(read[i].host, sizeof read[i].host);
        FUZZ_CHECK(length <= kImportHostMax);
        const std::string_view host(read[i].host, length);
        FUZZ_CHECK(host.find_first_of(" \t:\n") == std::string_view::npos);
        FUZZ_CHECK(host == expected[i].host);
        FUZZ_CHECK(read[i].port == expected[i].port);
    }
}
