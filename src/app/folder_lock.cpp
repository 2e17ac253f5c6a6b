// The program folder's lock.
#include "app/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "state/flags.h"

namespace {

std::mutex lockMutex;
std::vector<std::string> heldPaths;  // the descriptors stay open for the rest of the process
int lastError = 0;                   // of the last Failed

std::string Folder() {
    return programDir.empty() ? "the current folder" : programDir;
}

}  // namespace

FolderLock LockProgramFolder() {
    std::lock_guard lock(lockMutex);
    const std::string path = programDir + kFolderLockName;
    for (const std::string& held : heldPaths) {
        if (held == path) {
            return FolderLock::Held;
        }
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A lock file that someone else made, or a folder we may only read: a read-only
        // descriptor takes the lock all the same.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        lastError = errno;
        return FolderLock::Failed;
    }
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            return FolderLock::OtherTesselRuns;
        }
        lastError = error;
        return FolderLock::Failed;
    }
    heldPaths.push_back(path);
    return FolderLock::Held;
}

std::string FolderLockProblem(FolderLock outcome) {
    switch (outcome) {
        case FolderLock::Held:
            return {};
        case FolderLock::OtherTesselRuns:
            return "another tessel is running in " + Folder();
        case FolderLock::Failed: {
            std::lock_guard lock(lockMutex);
            return "cannot lock " + Folder() + " (" + kFolderLockName + ": " + std::strerror(lastError) + ")";
        }
    }
    return {};
}
