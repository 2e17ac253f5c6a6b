// The program folder of a run.
#include "app/program_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/help_page.h"
#include "state/flags.h"

namespace {

constexpr const char* kDataFolderName = "Quillon";

// Follows symbolic links, so a link to a folder counts as a folder; a missing path or a failed
// stat gives false.
bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p, each new folder private to the user. 0 or the errno of the step that failed.
int MakeFolders(const std::string& path) {
    // The search starts at index 1 so that a leading root slash makes no empty first part. For
    // "/home/u/x" it tries "/home", "/home/u", then the whole path when `find` returns npos.
    // EEXIST is passed over, so folders that already exist are no error.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // Catches a plain file that already has the path's name: its mkdir failed only with EEXIST.
    return IsFolder(path) ? 0 : ENOTDIR;
}

// A text made only of characters a shell leaves alone comes back as it is. Anything else goes in
// single quotes, each quote written as '\''. So it's becomes 'it'\''s', and an empty text becomes
// ''.
std::string ShellQuoted(const std::string& text) {
    if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789_./+-,:=@%") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

std::string UserDataFolder() {
    const std::string data = UserDataHome();
    return data.empty() ? std::string() : data + "/" + kDataFolderName;
}

bool ChooseProgramFolder(const CommandLine& line, std::string& error) {
    // --data-folder is looked at first, so it wins when both options are given.
    if (line.dataFolder) {
        const std::string folder = UserDataFolder();
        if (folder.empty()) {
            error = "the data folder cannot be told: neither XDG_DATA_HOME nor HOME is set";
            return false;
        }
        if (const int failed = MakeFolders(folder); failed != 0) {
            error = "the data folder " + folder + " cannot be made (" + std::strerror(failed) + ")";
            return false;
        }
        SetProgramDir(folder);
        return true;
    }
    if (!line.folder.empty()) {
        // Named in full, so that every message about its files says where they are.
        char resolved[PATH_MAX];
        // Fails on a path that does not exist; a relative path or one through links comes back
        // absolute.
        if (realpath(line.folder.c_str(), resolved) == nullptr) {
            error = "--folder " + line.folder + ": " + std::strerror(errno);
            return false;
        }
        if (!IsFolder(resolved)) {
            error = "--folder " + line.folder + ": " + std::strerror(ENOTDIR);
            return false;
        }
        SetProgramDir(resolved);
        return true;
    }
    CaptureProgramDir();
    return true;
}

std::string FolderArguments(const CommandLine& line) {
    if (line.dataFolder) {
        return " --data-folder";
    }
    if (!line.folder.empty() && !programDir.empty()) {
        return " --folder " + ShellQuoted(programDir.substr(0, programDir.size() - 1));
    }
    return "";
}
