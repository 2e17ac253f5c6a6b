// "Start Quillon when I log in": an XDG autostart entry, $XDG_CONFIG_HOME/autostart/quillon.desktop,
// that the session starts at login. The entry itself is the setting: whether it is there is
// whether the program starts with the session, whoever made it.
#pragma once

#include <string>

// The entry's path.
std::string AutostartEntryPath();

// True when the entry is there and not hidden (an entry with Hidden=true counts as removed).
bool AutostartEntryExists();

// The entry's text: starts `program` (tessel) in `folder` with the window hidden to the tray.
std::string AutostartEntryText(const std::string& program, const std::string& folder);

// Writes the entry (the folder made when missing) or removes it. Empty, or what went wrong, for
// the user.
std::string WriteAutostartEntry(const std::string& program, const std::string& folder);
std::string RemoveAutostartEntry();
