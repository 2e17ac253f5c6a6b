// The uninstall job.
#include "installer/uninstall_job.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer/install_log.h"
#include "installer/setup_items.h"

void RunUninstall(const InstallerUi& ui, const EnvironmentLookup& environment) {
    std::optional<std::vector<std::string>> paths = ReadInstallLog(kInstallLogName);
    if (!paths) {
        ui.showError("Can not open installation log file! Uninstall aborted.");
        return;
    }
    // The log is only a text file beside the program: whoever can write it (or another program's
    // log of the same name) must not be able to make us delete anything but our own shortcuts,
    // least of all when we run as root.
    std::set<std::string> ours = ItemsSetupMayMake(environment);
    ui.setProgressRange(static_cast<int>(paths->size()));
    for (auto path = paths->rbegin(); path != paths->rend(); ++path) {
        ui.stepProgress();
        if (!ours.contains(*path) || InspectItem(*path) == ItemState::OtherKind) {
            std::printf("Not removed (not made by Quillon's setup): %s\n", path->c_str());
        } else if (path->ends_with('/')) {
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
