// The terminal front end: the relay without windows, for machines without a display and for
// scripts. Status lines go to standard output, messages to standard error.
#pragma once

#include "app/command_line.h"

// Loads the settings, starts the server thread (which loads PROXY.DAT from programDir, set by the
// caller), shows the activity lines (see activity_printer.h), a line for each proxy that live
// health marks not working and, on a first run, says once how to get proxies; runs until SIGINT
// or SIGTERM, which set
// quitFlag and save PROXY.DAT. When the port cannot be listened on at start-up it stops the same
// way after the message, with exit code 1; a shutdown save that fails also gives exit code 1.
// Returns the process exit code; the caller must end the process without running static
// destructors, since relay threads may still be running.
int RunHeadless(const CommandLine& line);
