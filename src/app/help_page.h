// Where the program's help page lies: Quillon has no web site, so the page ships as a file. A
// build puts it beside tessel; the package puts it in the system's data folder.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kHelpPageFile = "quillon-home.html";

// The page's path: beside the running executable, else `quillon/quillon-home.html` in the data
// folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS, /usr/local/share:/usr/share when unset). Where it
// is in none of them, the path beside the executable.
std::string HelpPagePath();

// The same over given folders: the first of `executableFolder`/quillon-home.html and
// <data folder>/quillon/quillon-home.html that exists, else the first.
std::string FindHelpPage(const std::string& executableFolder, const std::vector<std::string>& dataFolders);

// The data folders of the XDG base directory rules, the user's own first: $XDG_DATA_HOME (default
// $HOME/.local/share), then the entries of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
// Relative entries are ignored, as the rules ask.
std::vector<std::string> DataFolders();

// The user's own data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. Empty when neither can be told.
std::string UserDataHome();
