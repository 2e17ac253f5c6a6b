// The program folder of a run: where it keeps PROXY.DAT, the connection log and the folder lock.
// The current folder, unless the command line names another: --folder DIR, or --data-folder for
// the user's data folder, which Quillon's menu entry uses (a menu entry has no folder of its own
// to start in, and the home folder is no place for the list).
#pragma once

#include <string>

#include "app/command_line.h"

// $XDG_DATA_HOME/Quillon, $HOME/.local/share/Quillon when XDG_DATA_HOME is not an absolute path;
// empty when no home folder can be told.
std::string UserDataFolder();

// Sets programDir for this run from `line`. The user's data folder is made when missing (with its
// parents, private to the user as the XDG rules ask). False, with `error` saying why, when a
// --folder is not a folder or the data folder cannot be had.
bool ChooseProgramFolder(const CommandLine& line, std::string& error);

// The options that name this run's folder, for a hint that shows a command line: "",
// " --data-folder" or " --folder DIR" (DIR in full, as chosen, quoted for a shell where it needs
// to be). Call after ChooseProgramFolder.
std::string FolderArguments(const CommandLine& line);
