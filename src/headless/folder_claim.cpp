// The terminal face's side of the folder lock.
#include "headless/folder_claim.h"

#include <cstdio>

#include "app/folder_lock.h"

// Only OtherTesselRuns returns false. Failed prints a warning and returns true, and any other
// outcome returns true without output.
bool ClaimProgramFolder(const char* consequence) {
    const FolderLock folder = LockProgramFolder();
    if (folder == FolderLock::OtherTesselRuns) {
        std::fprintf(stderr, "tessel: %s; %s\n", FolderLockProblem(folder).c_str(), consequence);
        return false;
    }
    if (folder == FolderLock::Failed) {
        std::fprintf(stderr, "tessel: %s; going on without it\n", FolderLockProblem(folder).c_str());
    }
    return true;
}
