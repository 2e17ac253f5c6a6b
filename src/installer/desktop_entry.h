// Shortcuts as freedesktop desktop entries (.desktop files).
#pragma once

#include <string>
#include <string_view>

// One shortcut: what a shell link holds, and the icon that a desktop entry names.
struct ShellLink {
    std::string target;         // absolute path of the program that the entry starts
    std::string linkFile;       // absolute path of the .desktop file
    std::string workingFolder;  // where the program starts
    std::string description;    // the entry's Comment
    std::string icon;           // a themed icon name
};

// The entry's text. Its Name is the link file's name without ".desktop", since that is the name a
// shortcut shows on the desktop and in the menu.
std::string DesktopEntryText(const ShellLink& link);

// Writes the entry, replacing any file or symbolic link of that name. 0 on success, else the
// errno of the step that failed (nothing is left behind then).
int CreateShellLink(const ShellLink& link);

// The Exec form of one argument: quoted when it holds a reserved character, with '%' doubled so
// that no field code appears, before the string escapes of EscapeEntryValue.
std::string QuoteExecArgument(std::string_view argument);

// The string escapes of a desktop entry value: backslash, line breaks, tabs, and a leading space.
std::string EscapeEntryValue(std::string_view value);
