// The setup job.
#include "installer/setup_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "installer/desktop_entry.h"
#include "installer/install_log.h"
#include "installer/setup_items.h"

namespace {

constexpr int kLoggedItems = 4;
constexpr const char* kServerDescription = "Quillon personal server";
constexpr const char* kUninstallDescription = "Uninstall Quillon";
// Themed icon names, as no icon files are installed: a server for the relay, the software
// installer's own for the program that installs and removes the shortcuts.
constexpr const char* kServerIcon = "network-server";
constexpr const char* kInstallerIcon = "system-software-install";

// Shortcuts to a program that is not there start nothing; most likely setup was started from
// another folder than tessel's.
void WarnWithoutTessel(const std::string& tessel, const std::string& installFolder) {
    struct stat status {};
    if (stat(tessel.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(tessel.c_str(), X_OK) == 0) {
        return;
    }
    std::fprintf(stderr,
                 "Warning: no tessel program in %s: the shortcuts would start nothing. Setup is meant to be "
                 "run from the folder that holds tessel.\n",
                 installFolder.c_str());
    std::fflush(stderr);
}

}  // namespace

void RunSetup(const InstallerUi& ui, const EnvironmentLookup& environment) {
    ui.setProgressRange(kLoggedItems);
    std::FILE* log = std::fopen(kInstallLogName, "w");
    if (log == nullptr) {
        ui.showError("Can not create install log!");
        return;
    }
    std::error_code cwdError;
    std::string installFolder = std::filesystem::current_path(cwdError).string();
    if (cwdError) {
        std::fclose(log);
        return;
    }

    std::string tessel = InFolder(installFolder, "tessel");
    WarnWithoutTessel(tessel, installFolder);

    // Only what was made is logged, so that uninstall never names a path that was never ours.
    // The bar steps for every item all the same. An unknown base folder (no home folder at all)
    // leaves its items out too, since their paths would be made up.
    std::optional<std::string> programs = FindProgramsFolder(environment);
    auto link = [&](const std::optional<std::string>& folder, std::string (*item)(const std::string&),
                    const std::string& target, const char* description, const char* icon) {
        if (!folder) {
            ui.stepProgress();
            return;
        }
        ShellLink shortcut{target, item(*folder), installFolder, description, icon};
        if (CreateShellLink(shortcut) == 0) {
            LogInstalledPath(shortcut.linkFile, log, ui);
        } else {
            ui.stepProgress();
        }
    };

    if (programs) {
        std::string group = GroupFolderItem(*programs);
        // Already there after an earlier setup: that is fine, the entries are simply replaced.
        // The mode is set explicitly so that a root umask cannot hide the menu from other users.
        if (mkdir(group.c_str(), 0755) == 0) {
            chmod(group.c_str(), 0755);
        }
        if (InspectItem(group) == ItemState::AsLogged) {
            LogInstalledPath(group, log, ui);
        } else {
            ui.stepProgress();
        }
    } else {
        ui.stepProgress();
    }
    link(programs, StartEntryItem, tessel, kServerDescription, kServerIcon);
    link(programs, UninstallEntryItem, InFolder(installFolder, "uninstall"), kUninstallDescription,
         kInstallerIcon);
    link(FindDesktopFolder(environment), DesktopEntryItem, tessel, kServerDescription, kServerIcon);
    std::fclose(log);
}
