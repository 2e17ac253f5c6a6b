// The setup job.
#include "installer/setup_job.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "installer/desktop_entry.h"
#include "installer/install_log.h"

namespace {

constexpr int kLoggedItems = 4;
constexpr const char* kServerDescription = "Quillon personal server";
constexpr const char* kUninstallDescription = "Uninstall Quillon";
// Themed icon names, as no icon files are installed: a server for the relay, the software
// installer's own for the program that installs and removes the shortcuts.
constexpr const char* kServerIcon = "network-server";
constexpr const char* kInstallerIcon = "system-software-install";

std::string InFolder(const std::string& folder, const std::string& name) {
    return (folder.ends_with('/') ? folder : folder + "/") + name;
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

    // A shortcut's path is logged whether or not it could be written: uninstall then names the
    // missing one instead of the failure passing unseen. Only an unknown base folder (no home
    // folder at all) leaves an item out, since its path would be made up.
    std::optional<std::string> programs = FindProgramsFolder(environment);
    auto link = [&](const std::optional<std::string>& folder, const std::string& name, const char* program,
                    const char* description, const char* icon) {
        if (!folder) {
            ui.stepProgress();
            return;
        }
        ShellLink shortcut{InFolder(installFolder, program), InFolder(*folder, name), installFolder,
                           description, icon};
        CreateShellLink(shortcut);
        LogInstalledPath(shortcut.linkFile, log, ui);
    };

    if (programs) {
        std::string group = InFolder(*programs, "Quillon/");
        // Already there after an earlier setup: that is fine, the entries are simply replaced.
        // The mode is set explicitly so that a root umask cannot hide the menu from other users.
        if (mkdir(group.c_str(), 0755) == 0) {
            chmod(group.c_str(), 0755);
        }
        LogInstalledPath(group, log, ui);
    } else {
        ui.stepProgress();
    }
    link(programs, "Quillon/Start Quillon.desktop", "tessel", kServerDescription, kServerIcon);
    link(programs, "Quillon/Uninstall Quillon.desktop", "uninstall", kUninstallDescription, kInstallerIcon);
    link(FindDesktopFolder(environment), "Quillon.desktop", "tessel", kServerDescription, kServerIcon);
    std::fclose(log);
}
