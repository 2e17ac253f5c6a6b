// uninstall: installs the menu and desktop shortcuts of Quillon ("/setup") or removes them.
#include <QApplication>
#include <optional>
#include <string>

#include "installer/command_line.h"
#include "installer/folders.h"
#include "installer/progress_window.h"
#include "installer/setup_job.h"
#include "installer/uninstall_job.h"

namespace {

// Without any of these the toolkit cannot open a window and would abort the program; a run from
// a plain terminal then goes without the window.
bool DisplayAvailable(const EnvironmentLookup& environment) {
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        std::optional<std::string> value = environment(name);
        if (value && !value->empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Read before QApplication, which takes its own options out of argv.
    InstallerJob job = ChooseJob(JoinArguments(argc, argv));
    EnvironmentLookup environment = ProcessEnvironment();
    auto run = [&](const InstallerUi& ui) {
        if (job == InstallerJob::Setup) {
            RunSetup(ui, environment);
        } else {
            RunUninstall(ui, environment);
        }
    };

    if (!DisplayAvailable(environment)) {
        run(TextOnlyUi());
        return 0;
    }
    QApplication application(argc, argv);
    ProgressWindow window(job == InstallerJob::Setup ? "Installation in progress, please wait..."
                                                     : "Uninstalling, please wait...");
    run(window.Ui());
    return 0;
}
