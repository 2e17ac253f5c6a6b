// Sandboxed runs of build/uninstall.
#include "installer/install_sandbox.h"

#include <signal.h>

#include <filesystem>

namespace fs = std::filesystem;

InstallSandbox::InstallSandbox() {
    for (const std::string& folder : {desktop, machineMenu, dataHome, configHome, installFolder}) {
        fs::create_directories(folder);
    }
}

std::unique_ptr<ChildProcess> InstallSandbox::Start(
    const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extraEnvironment,
    const std::vector<std::string>& unset) const {
    std::map<std::string, std::string> environment = {
        {"HOME", home},
        {"XDG_DATA_DIRS", systemData},
        {"XDG_DATA_HOME", dataHome},
        {"XDG_CONFIG_HOME", configHome},
        {"XDG_RUNTIME_DIR", runtime.path()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"QUILLON_TEST_DISMISS_BOX_MS", "50"},
    };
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
    run.exitCode = process.WaitForExit(std::chrono::seconds(20));
    if (!run.exitCode) {
        process.Signal(SIGKILL);
        process.WaitForExit(std::chrono::seconds(5));
    }
    run.out = process.Stdout();
    run.err = process.Stderr();
    return run;
}

std::set<std::string> InstallSandbox::Tree() const {
    std::set<std::string> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.path())) {
        paths.insert(entry.path().string() + (entry.is_directory() ? "/" : ""));
    }
    return paths;
}
