// The uninstall job: removes what the install log lists.
#pragma once

#include "installer/folders.h"
#include "installer/installer_ui.h"

// Reads uninstall.dat of the current folder and removes its items newest first, so that the
// entries go before the folder that holds them. Only the items that setup makes, at the paths
// where setup run with `environment` could have made them, are removed; any other line is named
// on standard output and skipped. A failure writes a line to standard output too and the next
// item follows; the log itself stays.
void RunUninstall(const InstallerUi& ui, const EnvironmentLookup& environment);
