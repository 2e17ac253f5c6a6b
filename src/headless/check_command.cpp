// tessel --check (not written yet).
#include "headless/check_command.h"

#include <cstdio>

int RunCheckCommand() {
    std::fprintf(stderr, "tessel: --check is not available yet\n");
    return 1;
}
