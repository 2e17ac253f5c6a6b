// tessel: the personal proxy relay.
#include <cstdio>
#include <cstdlib>

#include "headless/check_command.h"
#include "headless/command_line.h"
#include "headless/headless_app.h"

int main(int argc, char** argv) {
    CommandLine line = ParseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::fprintf(stderr, "tessel: %s\n%s", line.error.c_str(), kUsage);
        return 2;
    }
    // No desktop window yet: every run is the terminal front end. The process ends without
    // waiting for relay threads or the test threads that a check abandons, and without the static
    // destructors, which would pull the proxy list and the settings away from under threads that
    // still run.
    int code = line.check ? RunCheckCommand() : RunHeadless(line);
    std::fflush(nullptr);
    std::_Exit(code);
}
