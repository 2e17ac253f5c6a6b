// Sandboxed runs of build/uninstall.
#include "installer/install_sandbox.h"

#include <signal.h>

#include <filesystem>

namespace fs = std::filesystem;

// The group folder carries a trailing '/'. The two menu entries are inside it, and the desktop
// entry sits directly in the desktop folder.
SetupItems ItemsIn(const std::string& menu, const std::string& desktop) {
    return {menu + "/Quillon/", menu + "/Quillon/Start Quillon.desktop",
            menu + "/Quillon/Uninstall Quillon.desktop", desktop + "/Quillon.desktop"};
}

std::string LogOf(const SetupItems& items) {
    // The order is group, start, uninstall, desktop, each followed by a line feed.
    return items.group + "\n" + items.start + "\n" + items.uninstall + "\n" + items.desktop + "\n";
}

InstallerUi CountingUi::Ui() {
    // The lambdas capture this, so the CountingUi must outlive the InstallerUi it returns.
    return InstallerUi{[this](int maximum) { range = maximum; }, [this] { ++steps; },
                       [this](const std::string& text) { errors.push_back(text); }};
}

InstallSandbox::InstallSandbox() {
    // desktop creates home along the way, and machineMenu creates systemData.
    for (const std::string& folder : {desktop, machineMenu, dataHome, configHome, installFolder}) {
        fs::create_directories(folder);
    }
    // Never started: the shortcuts only have to point at a program that is there.
    WriteFileText(installFolder + "/tessel", "#!/bin/sh\n");
    fs::permissions(installFolder + "/tessel", fs::perms(0755));
}

std::unique_ptr<ChildProcess> InstallSandbox::Start(
    const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extraEnvironment,
    const std::vector<std::string>& unset) const {
    std::map<std::string, std::string> environment = DesktopEnvironment();
    // insert adds only these runtime keys. extraEnvironment then overwrites by assignment, and
    // unset is applied last, so a removal wins over both.
    environment.insert({{"XDG_RUNTIME_DIR", runtime.path()},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        {"QUILLON_TEST_DISMISS_BOX_MS", "50"}});
    for (const auto& [name, value] : extraEnvironment) {
        environment[name] = value;
    }
    for (const std::string& name : unset) {
        environment.erase(name);
    }
    ChildProcess::Options options;
    options.arguments = {BuiltProgram("uninstall")};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    options.unsetEnvironment = unset;
    options.workingDirectory = installFolder;
    return std::make_unique<ChildProcess>(options);
}

InstallerRun InstallSandbox::Finish(ChildProcess& process) {
    InstallerRun run;
    // Generous: a run takes about a second, but many start at once on a loaded machine, and the
    // bound only matters when a run hangs.
    run.exitCode = process.WaitForExit(std::chrono::seconds(60));
    // No exit code means the 60-second deadline passed. The process is killed and awaited again,
    // bounded, before its output is read, and exitCode stays nullopt.
    if (!run.exitCode) {
        process.Signal(SIGKILL);
        process.WaitForExit(std::chrono::seconds(5));
    }
    run.out = process.Stdout();
    run.err = process.Stderr();
    return run;
}

void InstallSandbox::RunInProcess(void (*job)(const InstallerUi&, const EnvironmentLookup&),
                                  const InstallerUi& ui) const {
    std::map<std::string, std::string> environment = DesktopEnvironment();
    ScopedProgramDir inInstallFolder(installFolder);
    // The lookup holds environment by reference, so it is valid only during the call to job.
    job(ui, [&environment](const std::string& name) -> std::optional<std::string> {
        auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
}

std::map<std::string, std::string> InstallSandbox::DesktopEnvironment() const {
    return {{"HOME", home},
            {"XDG_DATA_DIRS", systemData},
            {"XDG_DATA_HOME", dataHome},
            {"XDG_CONFIG_HOME", configHome}};
}

std::set<std::string> InstallSandbox::Tree() const {
    std::set<std::string> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.path())) {
        // A trailing '/' marks folders, so a file and a folder of the same name give different set
        // entries.
        paths.insert(entry.path().string() + (entry.is_directory() ? "/" : ""));
    }
    return paths;
}
