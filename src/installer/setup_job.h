// The setup job: the menu folder, the three shortcuts and the install log.
#pragma once

#include "installer/folders.h"
#include "installer/installer_ui.h"

// Run from the installation folder: creates the group folder Quillon/ in the program menu, the
// entries "Start Quillon" and "Uninstall Quillon" in it and "Quillon" on the desktop, all
// starting programs of the current folder, and records each path in uninstall.dat there. A
// folder or entry that cannot be made is logged all the same; a log that cannot be created
// stops everything before anything is made.
void RunSetup(const InstallerUi& ui, const EnvironmentLookup& environment);
