// The terminal front end: the program without windows, for machines without a display and for
// scripts.
#pragma once

#include "headless/command_line.h"

// Runs until SIGINT or SIGTERM; returns the process exit code.
int RunHeadless(const CommandLine& line);
