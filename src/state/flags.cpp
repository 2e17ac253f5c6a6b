// Process-wide flags and the program folder.
#include "state/flags.h"

#include <unistd.h>

#include <climits>

std::string programDir;
std::atomic<bool> quitFlag{false};
std::atomic<bool> networkActivity{false};
std::atomic<bool> listPageOpen{false};
std::atomic<bool> checkAllTesting{false};
std::atomic<bool> testingInProgress{false};

void CaptureProgramDir() {
    char buffer[PATH_MAX];
    SetProgramDir(getcwd(buffer, sizeof buffer) != nullptr ? buffer : "");
}

void SetProgramDir(const std::string& folder) {
    programDir = folder;
    if (!programDir.empty() && programDir.back() != '/') {
        programDir += '/';
    }
}
