// Moving files aside without ever replacing one.
#include "state/keep_aside.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The name is checked and taken in one step, so two runs can never both take it.
bool MoveWithoutReplacing(const std::string& from, const std::string& to, int& error) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    error = errno;
    if (error != EINVAL && error != ENOSYS) {
        return false;
    }
    // A file system without RENAME_NOREPLACE: link refuses an existing name just as well.
    if (link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    // Should this fail, the bytes are under both names, which loses nothing.
    unlink(from.c_str());
    return true;
}

}  // namespace

KeptFile KeepAside(const std::string& path, const std::string& base) {
    int error = EEXIST;
    for (int n = 0; n < kMostKeptFiles; ++n) {
        std::string name = n == 0 ? base : base + "." + std::to_string(n);
        if (MoveWithoutReplacing(path, name, error)) {
            return {name, 0};
        }
        if (error != EEXIST) {
            break;
        }
    }
    return {{}, error};
}
