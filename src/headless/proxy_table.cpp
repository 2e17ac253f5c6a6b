// The proxy list as a table.
#include "headless/proxy_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "checking/proxy_tester.h"
#include "state/proxy_kinds.h"

namespace {

constexpr std::size_t kColumns = 10;
// Numbers are right-aligned, texts left-aligned; two spaces set the numbers apart.
constexpr std::array<bool, kColumns> kRightAligned = {false, true,  false, true,  false,
                                                      false, false, false, false, false};
constexpr std::array<const char*, kColumns> kSeparators = {"", " ", "  ", " ", "  ", " ", " ", " ", " ", " "};

using Row = std::array<std::string, kColumns>;

std::string Printable(const char* text, std::size_t width) {
    std::string printable(text, strnlen(text, width));
    for (char& c : printable) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return printable;
}

std::string Pad(const std::string& text, std::size_t width, bool right) {
    const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
    return right ? fill + text : text + fill;
}

}  // namespace

std::string ProxyCountText(long long count) {
    return std::to_string(count) + (count == 1 ? " proxy" : " proxies");
}

std::string FormatProxyTable(const ProxyRecord* records, int count, const std::vector<std::string>* reasons) {
    const std::size_t columns = reasons != nullptr ? kColumns : kColumns - 1;
    const Row header = {"host", "port",    "IP address", "ping", "working",
                        "anon", "enabled", "kind",       "user", "why"};
    const bool anyAccess = ProxyAccessEntries() > 0;
    auto cells = [&](int i) -> Row {
        const ProxyRecord& record = records[i];
        // The user name only: a password is never printed.
        const ProxyAccess access = anyAccess ? ProxyAccessOf(record.host, record.port) : ProxyAccess{};
        return {Printable(record.host, sizeof record.host),
                std::to_string(record.port),
                Printable(record.ipText, sizeof record.ipText),
                record.pingMs >= kNoAnswerMs ? "-" : std::to_string(record.pingMs),
                record.responding ? "yes" : "no",
                record.anonymous ? "yes" : "no",
                record.enabled ? "yes" : "no",
                ProxyKindName(access.kind),
                access.user.empty() ? "-" : Printable(access.user.c_str(), access.user.size() + 1),
                reasons != nullptr && static_cast<std::size_t>(i) < reasons->size() ? (*reasons)[i] : ""};
    };
    // Two passes over the records, the first for the widths, so that a long list is never held
    // as a table of cells.
    std::array<std::size_t, kColumns> widths{};
    auto measure = [&](const Row& row) {
        for (std::size_t c = 0; c < columns; ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    };
    measure(header);
    int working = 0;
    int anonymous = 0;
    for (int i = 0; i < count; ++i) {
        measure(cells(i));
        working += records[i].responding ? 1 : 0;
        anonymous += records[i].responding && records[i].anonymous ? 1 : 0;
    }
    std::string table;
    auto print = [&](const Row& row) {
        std::string line;
        for (std::size_t c = 0; c < columns; ++c) {
            line += kSeparators[c];
            // The last column is not padded: no line ends in blanks.
            line += c + 1 == columns ? row[c] : Pad(row[c], widths[c], kRightAligned[c]);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        table += line;
        table += '\n';
    };
    print(header);
    for (int i = 0; i < count; ++i) {
        print(cells(i));
    }
    table += ProxyCountText(count) + ", " + std::to_string(working) + " working, " +
             std::to_string(anonymous) + " anonymous\n";
    return table;
}
