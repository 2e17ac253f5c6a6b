// The uninstall job: removes what the install log lists.
#pragma once

#include "installer/installer_ui.h"

// Reads uninstall.dat of the current folder and removes its items newest first, so that the
// entries go before the folder that holds them. A failure writes a line to standard output and
// the next item follows; the log itself stays.
void RunUninstall(const InstallerUi& ui);
