// One tessel at a time in a program folder. Each run that may write PROXY.DAT (the relay of
// either face, --check and the list verbs) holds an exclusive lock on a file in the folder until
// it ends; two of them would each save their own copy of the list over the other's.
#pragma once

#include <string>

inline constexpr const char* kFolderLockName = ".tessel.lock";

enum class FolderLock {
    Held,             // this process holds the folder's lock now (until it ends)
    OtherTesselRuns,  // another process holds it
    Failed,           // the lock file can be neither created nor opened
};

// Takes the lock of programDir (flock on programDir + ".tessel.lock", created when missing) and
// keeps it until the process ends; the kernel lets it go however the process ends. Asking again
// for a folder this process holds gives Held at once. Call after programDir is set.
FolderLock LockProgramFolder();

// What stands in the way, for a message: "another tessel is running in <folder>", or why the
// lock file could not be had. Empty for Held.
std::string FolderLockProblem(FolderLock outcome);
