// The desktop front end: the main window with its tray icon for the life of the program.
#pragma once

#include <string>

#include "app/command_line.h"

// Runs the whole desktop life of the program: start-up, the main window until it ends, the save
// of the list. Returns the process exit code; the caller ends the process without waiting for
// worker threads.
int RunDesktop(int argc, char** argv, const CommandLine& line);

// Says in a box (and on standard error) why the program cannot start; returns exit code 1.
int ShowDesktopStartFailure(int argc, char** argv, const std::string& text);
