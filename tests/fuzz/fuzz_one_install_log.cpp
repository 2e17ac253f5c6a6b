// uninstall.dat as it may be found beside the installer, read under an environment that may be
// anything too: every path read is a line of the log with its trailing blanks gone, the paths
// written back one per line read the same again, and the only lines uninstall accepts are items
// that setup makes, named as setup names them and surviving their own trip through the log.
//
// Input: the log, then optionally (after kPartSeparator) the environment, one NAME=value a line
// (HOME, XDG_DATA_DIRS, XDG_DATA_HOME; XDG_CONFIG_HOME always names a folder that is not there, so
// that nothing is read from disk).
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "installer/folders.h"
#include "installer/install_log.h"
#include "installer/setup_items.h"

namespace {

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

EnvironmentLookup FuzzEnvironment(std::string_view text) {
    std::map<std::string, std::string> variables{{"HOME", "/home/fuzz"}};
    for (std::string_view line : Lines(text)) {
        std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            // No environment value holds a zero byte: the process gets C strings.
            std::string_view value = line.substr(equals + 1);
            variables[std::string(line.substr(0, equals))] = std::string(value.substr(0, value.find('\0')));
        }
    }
    variables["XDG_CONFIG_HOME"] = "/nonexistent/quillon-fuzz";
    return [variables](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// What uninstall may remove: the group folder in a menu, the two entries inside it, or the entry
// on a desktop; never any other name.
bool ShapedLikeOurs(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    return EndsWith(path, "/applications/Quillon/") ||
           EndsWith(path, "/applications/Quillon/Start Quillon.desktop") ||
           EndsWith(path, "/applications/Quillon/Uninstall Quillon.desktop") ||
           EndsWith(path, "/Quillon.desktop");
}

}  // namespace

void FuzzOneInstallLog(const uint8_t* data, std::size_t size) {
    std::vector<std::string_view> parts = SplitInput(data, size, kPartSeparator, 2);
    HeapCopy log(parts[0]);
    const std::vector<std::string> paths = ParseInstallLog(log.view());

    std::size_t next = 0;
    for (std::string_view line : Lines(log.view())) {
        std::size_t last = line.find_last_not_of(" \t\r\n");
        if (last == std::string_view::npos) {
            continue;
        }
        FUZZ_CHECK(next < paths.size() && paths[next] == line.substr(0, last + 1));
        ++next;
    }
    FUZZ_CHECK(next == paths.size());
    std::string rewritten;
    for (const std::string& path : paths) {
        FUZZ_CHECK(!path.empty() && path.find('\n') == std::string::npos && !IsBlank(path.back()));
        rewritten += path + "\n";
    }
    FUZZ_CHECK(ParseInstallLog(HeapCopy(rewritten).view()) == paths);

    const EnvironmentLookup environment = FuzzEnvironment(parts.size() > 1 ? parts[1] : std::string_view());
    const std::set<std::string> ours = ItemsSetupMayMake(environment);
    for (const std::string& item : ours) {
        FUZZ_CHECK(ShapedLikeOurs(item));
        // Setup logs an item with "%s\n": it must come back from the log as the very same path.
        FUZZ_CHECK(item.find('\0') == std::string::npos);
        FUZZ_CHECK(ParseInstallLog(item + "\n") == std::vector<std::string>{item});
    }
    for (const std::string& path : paths) {
        FUZZ_CHECK(!ours.contains(path) || ShapedLikeOurs(path));
    }
}
