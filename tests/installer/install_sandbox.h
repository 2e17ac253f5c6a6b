// A desktop of its own for runs of the real build/uninstall (and of its jobs in the test's own
// process): a home folder with a Desktop, a system data folder with a menu folder (as
// /usr/share/applications is for root), the per-user data and config folders, and an
// installation folder to start the program in, which holds a stand-in for tessel as a real one
// would. Nothing outside the sandbox is touched.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer/folders.h"
#include "installer/installer_ui.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

// The items that setup makes in the menu folder `menu` and the desktop folder `desktop`, spelled
// as the install log holds them.
struct SetupItems {
    std::string group, start, uninstall, desktop;
};
SetupItems ItemsIn(const std::string& menu, const std::string& desktop);
// The log as setup writes it when it made all four items.
std::string LogOf(const SetupItems& items);

// A progress bar and an error box that only count, for jobs run in this process.
struct CountingUi {
    int range = -1;
    int steps = 0;
    std::vector<std::string> errors;
    InstallerUi Ui();
};

struct InstallerRun {
    std::optional<int> exitCode;  // nullopt: still running at the deadline (then killed)
    std::string out;
    std::string err;
};

class InstallSandbox {
public:
    InstallSandbox();

    // Starts build/uninstall with `arguments` in the installation folder. Error boxes close by
    // themselves after a moment unless `extraEnvironment` or `unset` says otherwise.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& extraEnvironment = {},
                                        const std::vector<std::string>& unset = {}) const;
    // Waits (bounded) for a started run to end.
    static InstallerRun Finish(ChildProcess& process);
    InstallerRun Run(const std::vector<std::string>& arguments) const { return Finish(*Start(arguments)); }

    // Runs `job` in this process as build/uninstall would run it: in the installation folder,
    // with the sandbox's environment.
    void RunInProcess(void (*job)(const InstallerUi&, const EnvironmentLookup&), const InstallerUi& ui) const;

    // Every path under the sandbox, folders with a trailing '/'.
    std::set<std::string> Tree() const;
    std::string Log() const { return ReadFileText(LogFile()); }
    std::string LogFile() const { return installFolder + "/uninstall.dat"; }
    // What setup makes with the sandbox's own environment.
    SetupItems Items() const { return ItemsIn(machineMenu, desktop); }

    TempDir root;
    TempDir runtime;  // XDG_RUNTIME_DIR, apart so that the toolkit's files stay out of Tree()
    std::string home = root.File("home");
    std::string desktop = home + "/Desktop";
    std::string systemData = root.File("share");
    std::string machineMenu = systemData + "/applications";
    std::string dataHome = root.File("data-home");
    std::string configHome = root.File("config");
    // Blanks, quotes, '$', '%' and a backslash, and longer than 260 characters all in all.
    std::string installFolder =
        root.File("Quillon \"beta\" $HOME 100% a\\b/") + std::string(120, 'x') + "/" + std::string(120, 'y');

private:
    // HOME and the XDG folders of the sandbox's desktop.
    std::map<std::string, std::string> DesktopEnvironment() const;
};
