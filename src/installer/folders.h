// Where the shortcuts go on a freedesktop desktop: the program menu folder and the desktop folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads one environment variable; nullopt when it is not set. The lookups below take it as a
// parameter so that the tests can hand them an environment of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvironmentLookup ProcessEnvironment();

// The user's home folder: $HOME when it holds an absolute path, else the password database's
// entry for the running user; nullopt when neither gives one.
std::optional<std::string> HomeFolder(const EnvironmentLookup& environment);

// Every program menu that FindProgramsFolder may choose, in its order: the `applications` folders
// of $XDG_DATA_DIRS (default /usr/local/share:/usr/share), then the per-user one under
// $XDG_DATA_HOME (default ~/.local/share; nullopt without a home folder). Spelled as
// FindProgramsFolder returns them; nothing is looked at or created on disk.
struct ProgramsFolderChoices {
    std::vector<std::string> machine;
    std::optional<std::string> user;
};
ProgramsFolderChoices ListProgramsFolders(const EnvironmentLookup& environment);

// The program menu: the first `applications` folder of $XDG_DATA_DIRS that exists and that we
// may write (normally /usr/share/applications, when running as root), else the per-user
// $XDG_DATA_HOME/applications (default ~/.local/share/applications), created when missing.
// nullopt only when there is no home folder to fall back on. Never ends in '/'.
std::optional<std::string> FindProgramsFolder(const EnvironmentLookup& environment);

// The desktop: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else
// ~/Desktop. The folder is not created: a user without one has no desktop to show the entry on.
// Never ends in '/'.
std::optional<std::string> FindDesktopFolder(const EnvironmentLookup& environment);

// The XDG_DESKTOP_DIR entry of the text of a user-dirs.dirs file, read the way the desktop's own
// libraries read it: XDG_DESKTOP_DIR="$HOME/name" or XDG_DESKTOP_DIR="/absolute/path", backslash
// escapes inside the quotes, the last valid line wins, a zero byte ends the text. nullopt when no
// line gives a usable path (a "$HOME" path with no `home` counts as unusable).
std::optional<std::string> DesktopFolderFromUserDirs(std::string_view userDirsText,
                                                     const std::optional<std::string>& home);
