// A text proxy list as the import reads it: fed in pieces of any size, the reader finds the same
// proxies, in file order, as a plain reading of each line on its own by the documented rule (a
// zero byte ends a line's readable text; a line whose first character past the blanks and tabs is
// '#' is a comment; only other lines with a colon count; the host from the first character that
// is no blank or tab up to a blank, tab or colon, cut at 79; then the separators; an optional sign
// and the digits of the port, 0 without digits, and the line is dropped when the port is below 0 or
// above 65535), and it counts as skipped every other line that is not blank (nothing but blanks,
// tabs and carriage returns). Hosts are terminated and never hold a separator or a line end.
//
// Input: one byte, the size of the pieces the file is read in (0: all at once), then the file.
#include <algorithm>
#include <cstring>
#include <string>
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

// The port's digits as a number, when it is one that a connection can use. Written out as a
// text comparison, apart from the reader's running value, so that the two cannot share a mistake.
bool UsablePort(bool negative, std::string_view digits, int32_t& port) {
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) {
        port = 0;  // no digits, or only zeros, with either sign
        return true;
    }
    if (negative || digits.size() > 5 || (digits.size() == 5 && digits > "65535")) {
        return false;
    }
    port = std::stoi(std::string(digits));
    return true;
}

bool ReadLine(std::string_view line, Expected& proxy) {
    line = line.substr(0, line.find('\0'));
    std::size_t i = line.find_first_not_of(" \t");
    i = i == std::string_view::npos ? line.size() : i;
    if (i < line.size() && line[i] == '#') {
        return false;
    }
    if (line.find(':') == std::string_view::npos) {
        return false;
    }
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
    const std::size_t digitsStart = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        ++i;
    }
    return UsablePort(negative, line.substr(digitsStart, i - digitsStart), proxy.port);
}

bool IsBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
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
    int64_t skipped = 0;
    std::string_view rest = file.view();
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        Expected proxy{};
        if (ReadLine(line, proxy)) {
            expected.push_back(proxy);
        } else if (!IsBlankLine(line)) {
            ++skipped;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    FUZZ_CHECK(read.size() == expected.size());
    FUZZ_CHECK(reader.Skipped() == skipped);
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::size_t length = strnlen(read[i].host, sizeof read[i].host);
        FUZZ_CHECK(length <= kImportHostMax);
        const std::string_view host(read[i].host, length);
        FUZZ_CHECK(host.find_first_of(" \t:\n") == std::string_view::npos);
        FUZZ_CHECK(host == expected[i].host);
        FUZZ_CHECK(read[i].port == expected[i].port);
    }
}
