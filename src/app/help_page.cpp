// Where the program's help page lies.
#include "app/help_page.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string ExecutableFolder() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the length it returns bounds the string; a failure
    // gives "." instead.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return ".";
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    // The folder is everything before the last slash: "/opt/q/tessel" gives "/opt/q".
    return path.substr(0, path.find_last_of('/'));
}

bool IsFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string UserDataHome() {
    const std::string data = Environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as an empty one is, and the home folder decides.
    if (!data.empty() && data.front() == '/') {
        return data;
    }
    std::string home = Environment("HOME");
    if (home.empty()) {
        // With HOME unset or empty, the password database's home folder for this user is used.
        const passwd* user = getpwuid(getuid());
        home = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
    }
    return home.empty() ? std::string() : home + "/.local/share";
}

std::vector<std::string> DataFolders() {
    std::vector<std::string> folders;
    const std::string home = UserDataHome();
    if (!home.empty()) {
        folders.push_back(home);
    }
    std::string dirs = Environment("XDG_DATA_DIRS");
    if (dirs.empty()) {
        dirs = "/usr/local/share:/usr/share";
    }
    std::size_t start = 0;
    // The <= lets the text after the last colon count as an entry; empty and relative entries are
    // skipped, so "/usr/share:rel:/opt" gives "/usr/share" and "/opt".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string entry = dirs.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/') {
            folders.push_back(entry);
        }
        start = end + 1;
    }
    return folders;
}

std::string FindHelpPage(const std::string& executableFolder, const std::vector<std::string>& dataFolders) {
    const std::string beside = executableFolder + "/" + kHelpPageFile;
    if (IsFile(beside)) {
        return beside;
    }
    for (std::string folder : dataFolders) {
        // Trailing slashes go so the joined path has one, but a lone "/" stays.
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        const std::string installed = folder + "/quillon/" + kHelpPageFile;
        if (IsFile(installed)) {
            return installed;
        }
    }
    // Where no copy exists, the path beside the executable is still returned.
    return beside;
}

std::string HelpPagePath() {
    return FindHelpPage(ExecutableFolder(), DataFolders());
}
