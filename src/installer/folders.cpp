// The program menu and desktop folders of a freedesktop desktop.
#include "installer/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The XDG base directory rules ignore relative paths in their variables. A path with
// a line break is refused as well: the install log holds one path per line, and such a path
// would come back from it as two other paths.
bool UsablePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find_first_of("\r\n") == std::string::npos;
}

std::optional<std::string> UsableVariable(const EnvironmentLookup& environment, const std::string& name) {
    std::optional<std::string> value = environment(name);
    if (value && UsablePath(*value)) {
        return value;
    }
    return std::nullopt;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// "/" + "applications" must not become "//applications".
std::string Child(const std::string& folder, const std::string& name) {
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) {
            return parts;
        }
        start = colon + 1;
    }
}

bool WritableFolder(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored) && access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

std::optional<std::string> HomeFolder(const EnvironmentLookup& environment) {
    if (std::optional<std::string> home = UsableVariable(environment, "HOME")) {
        return WithoutTrailingSlashes(*home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && UsablePath(found->pw_dir)) {
        return WithoutTrailingSlashes(found->pw_dir);
    }
    return std::nullopt;
}

ProgramsFolderChoices ListProgramsFolders(const EnvironmentLookup& environment) {
    ProgramsFolderChoices choices;
    std::optional<std::string> dataDirs = environment("XDG_DATA_DIRS");
    if (!dataDirs || dataDirs->empty()) {
        dataDirs = "/usr/local/share/:/usr/share/";
    }
    for (const std::string& dir : SplitColons(*dataDirs)) {
        if (UsablePath(dir)) {
            choices.machine.push_back(Child(WithoutTrailingSlashes(dir), "applications"));
        }
    }

    std::optional<std::string> dataHome = UsableVariable(environment, "XDG_DATA_HOME");
    if (!dataHome) {
        if (std::optional<std::string> home = HomeFolder(environment)) {
            dataHome = Child(*home, ".local/share");
        }
    }
    if (dataHome) {
        choices.user = Child(WithoutTrailingSlashes(*dataHome), "applications");
    }
    return choices;
}

std::optional<std::string> FindProgramsFolder(const EnvironmentLookup& environment) {
    ProgramsFolderChoices choices = ListProgramsFolders(environment);
    for (const std::string& applications : choices.machine) {
        if (WritableFolder(applications)) {
            return applications;
        }
    }
    if (!choices.user) {
        return std::nullopt;
    }
    // A fresh account may not have the per-user menu folder yet; it is a shared standard folder,
    // not ours, so it is created here but never logged for removal.
    std::error_code ignored;
    std::filesystem::create_directories(*choices.user, ignored);
    return choices.user;
}

std::optional<std::string> FindDesktopFolder(const EnvironmentLookup& environment) {
    std::optional<std::string> home = HomeFolder(environment);
    std::optional<std::string> configHome = UsableVariable(environment, "XDG_CONFIG_HOME");
    if (!configHome && home) {
        configHome = Child(*home, ".config");
    }
    if (configHome) {
        std::ifstream file(Child(WithoutTrailingSlashes(*configHome), "user-dirs.dirs"), std::ios::binary);
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            if (std::optional<std::string> desktop = DesktopFolderFromUserDirs(text.str(), home)) {
                return desktop;
            }
        }
    }
    if (!home) {
        return std::nullopt;
    }
    return Child(*home, "Desktop");
}

std::optional<std::string> DesktopFolderFromUserDirs(std::string_view userDirsText,
                                                     const std::optional<std::string>& home) {
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
    constexpr std::string_view kHome = "$HOME";
    // Those libraries read the file as one C string: a zero byte ends it. Read on past one, a path
    // would hold a byte at which the system cuts it short, and setup would write its entry
    // somewhere else than the path it logs.
    userDirsText = userDirsText.substr(0, userDirsText.find('\0'));
    std::optional<std::string> result;
    std::size_t lineStart = 0;
    while (lineStart < userDirsText.size()) {
        std::size_t lineEnd = userDirsText.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = userDirsText.size();
        }
        std::string_view line = userDirsText.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        auto skipBlanks = [&line] {
            std::size_t blank = line.find_first_not_of(" \t");
            line.remove_prefix(blank == std::string_view::npos ? line.size() : blank);
        };
        skipBlanks();
        if (!line.starts_with(kKey)) {
            continue;
        }
        line.remove_prefix(kKey.size());
        skipBlanks();
        if (!line.starts_with('=')) {
            continue;
        }
        line.remove_prefix(1);
        skipBlanks();
        if (!line.starts_with('"')) {
            continue;
        }
        line.remove_prefix(1);

        bool relativeToHome = false;
        if (line.starts_with(kHome)) {
            line.remove_prefix(kHome.size());
            if (line.starts_with('/')) {
                line.remove_prefix(1);
            } else if (!line.starts_with('"')) {
                continue;  // "$HOMEWORK" is not a path under $HOME
            }
            relativeToHome = true;
        } else if (!line.starts_with('/')) {
            continue;
        }

        std::string value;
        for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
            }
            value += line[i];
        }
        if (relativeToHome) {
            if (!home) {
                continue;
            }
            value = value.empty() ? *home : Child(*home, value);
        }
        value = WithoutTrailingSlashes(value);
        if (UsablePath(value)) {
            result = value;
        }
    }
    return result;
}
