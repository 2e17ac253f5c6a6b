// Flags that only the desktop front end keeps.
#include "shell/shell_flags.h"

std::atomic<bool> shownByUser{false};
