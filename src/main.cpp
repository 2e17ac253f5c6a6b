// tessel: the personal proxy relay. Opens the desktop window where a display is available and
// runs the terminal front end otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/command_line.h"
#include "app/program_folder.h"
#include "headless/check_command.h"
#include "headless/headless_app.h"
#include "headless/list_verbs.h"
#include "net/network_error.h"
#include "shell/desktop_app.h"
#include "shell/display_probe.h"
#include "state/user_messages.h"

namespace {

int Run(int argc, char** argv) {
    // The lower layers report a failure with its system error through the socket layer's report.
    SetErrorReport(ReportNetworkError);
    CommandLine line = ParseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::fprintf(stderr, "tessel: %s\n%s", line.error.c_str(), kUsage);
        return 2;
    }
    if (line.help) {
        std::printf("%s", kUsage);
        return 0;
    }
    if (line.version) {
        std::printf("%s\n", kProgramVersion);
        return 0;
    }
    // The one place that sets the program folder: every face and verb works in it.
    std::string folderError;
    if (!ChooseProgramFolder(line, folderError)) {
        // Started from a menu, nobody sees standard error.
        if (!line.check && line.verb == ListVerb::None && !line.headless && DisplayAvailable()) {
            return ShowDesktopStartFailure(argc, argv, folderError);
        }
        std::fprintf(stderr, "tessel: %s\n", folderError.c_str());
        return 1;
    }
    if (line.check) {
        return RunCheckCommand();
    }
    // The list verbs: one change or view of PROXY.DAT, then exit.
    if (line.verb != ListVerb::None) {
        return RunListVerb(line);
    }
    if (line.headless) {
        return RunHeadless(line);
    }
    if (!DisplayAvailable()) {
        std::fprintf(stderr, "tessel: no display can be opened; running in the terminal (--headless)\n");
        return RunHeadless(line);
    }
    return RunDesktop(argc, argv, line);
}

}  // namespace

int main(int argc, char** argv) {
    // Both faces end the process without waiting for relay threads or the test threads that a
    // check abandons, and without the static destructors, which would pull the proxy list and the
    // settings away from under threads that still run.
    int code = Run(argc, argv);
    std::fflush(nullptr);
    std::_Exit(code);
}
