// The items that setup makes: their paths as the install log spells them, and what uninstall may
// take for one of them.
#pragma once

#include <set>
#include <string>

#include "installer/folders.h"

// `name` in `folder`, with one '/' between them whether or not the folder ends in one.
std::string InFolder(const std::string& folder, const std::string& name);

// In the program menu folder `programs`: the group folder (with its trailing '/') and the two
// entries inside it. In the desktop folder `desktop`: the desktop entry.
std::string GroupFolderItem(const std::string& programs);
std::string StartEntryItem(const std::string& programs);
std::string UninstallEntryItem(const std::string& programs);
std::string DesktopEntryItem(const std::string& desktop);

// Every path that setup, run with `environment`, may have logged: the items above in each menu
// folder that setup could have chosen, and on the desktop that it finds. Uninstall removes no
// other path, so a log that is not ours (or was edited) cannot make it delete anything else.
std::set<std::string> ItemsSetupMayMake(const EnvironmentLookup& environment);

enum class ItemState {
    Missing,    // nothing there (or it cannot be looked at)
    AsLogged,   // a folder for a line ending in '/'; else a file or a symbolic link
    OtherKind,  // something setup never makes at that path, such as a folder named like an entry
};

// What is at `path`, taken as a log line. A symbolic link to a folder does not count as a folder:
// setup never makes one.
ItemState InspectItem(const std::string& path);
