// The uninstall job.
#include "installer/uninstall_job.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "installer/install_log.h"

void RunUninstall(const InstallerUi& ui) {
    std::optional<std::vector<std::string>> paths = ReadInstallLog(kInstallLogName);
    if (!paths) {
        ui.showError("Can not open installation log file! Uninstall aborted.");
        return;
    }
    ui.setProgressRange(static_cast<int>(paths->size()));
    for (auto path = paths->rbegin(); path != paths->rend(); ++path) {
        ui.stepProgress();
        if (path->ends_with('/')) {
            // rmdir only removes an empty folder: a folder that holds a file of the user's stays.
            if (rmdir(path->c_str()) != 0) {
                std::printf("Error removing folder: %s\n", path->c_str());
            }
        } else if (unlink(path->c_str()) != 0) {
            std::printf("Error deleting file: %s\n", path->c_str());
        }
    }
    std::fflush(stdout);
}
