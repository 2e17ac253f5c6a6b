// tessel --check: one check-all batch from the terminal.
#pragma once

// Returns the process exit code.
int RunCheckCommand();
