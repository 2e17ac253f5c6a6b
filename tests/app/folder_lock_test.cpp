// The program folder's lock: held by this process until it ends, refused while another holder
// has it, and said plainly when the lock file cannot be had.
#include "app/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "state/flags.h"
#include "support/temp_dir.h"

namespace {

// Whether another holder (a descriptor of its own, as another process has) could take the lock.
bool OthersCanLock(const std::string& folder) {
    const int fd = open((folder + "/" + kFolderLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
}

TEST(FolderLockTest, HeldUntilTheEndAndRefusedWhileAnotherHasIt) {
    TempDir mine;
    {
        ScopedProgramDir folder(mine.path());
        ASSERT_EQ(LockProgramFolder(), FolderLock::Held);
        EXPECT_EQ(LockProgramFolder(), FolderLock::Held) << "asking again is harmless";
        EXPECT_EQ(FolderLockProblem(FolderLock::Held), "");
    }
    EXPECT_FALSE(OthersCanLock(mine.path()));

    TempDir theirs;
    const int fd = open((theirs.path() + "/" + kFolderLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    {
        ScopedProgramDir folder(theirs.path());
        EXPECT_EQ(LockProgramFolder(), FolderLock::OtherTesselRuns);
        EXPECT_EQ(FolderLockProblem(FolderLock::OtherTesselRuns),
                  "another tessel is running in " + theirs.path() + "/");
    }
    close(fd);
}

TEST(FolderLockTest, AFolderThatIsGoneCannotBeLocked) {
    TempDir scratch;
    const std::string previous = programDir;
    programDir = scratch.File("gone/");
    EXPECT_EQ(LockProgramFolder(), FolderLock::Failed);
    EXPECT_EQ(FolderLockProblem(FolderLock::Failed),
              "cannot lock " + scratch.File("gone/") + " (.tessel.lock: No such file or directory)");
    programDir = previous;
}

}  // namespace
