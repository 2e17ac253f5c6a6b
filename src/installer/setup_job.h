// The setup job: the menu folder, the three shortcuts and the install log.
#pragma once

#include "installer/folders.h"
#include "installer/installer_ui.h"

// Run from the installation folder: creates the group folder Quillon/ in the program menu, the
// entries "Start Quillon" and "Uninstall Quillon" in it and "Quillon" on the desktop, all
// starting programs of the current folder, and records in uninstall.dat there each item that it
// made (the group folder also when it was there already). An item that cannot be made is left
// out of the log; a log that cannot be created stops everything before anything is made. When
// the current folder holds no tessel, a warning on standard error says so, and the shortcuts are
// made all the same.
void RunSetup(const InstallerUi& ui, const EnvironmentLookup& environment);
