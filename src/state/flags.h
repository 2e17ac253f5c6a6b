// Process-wide flags and the program folder that every subsystem reads.
#pragma once

#include <atomic>
#include <string>

// The current directory at start-up with a trailing '/': the folder of PROXY.DAT and of the
// connection log. Set once by the front end before any worker thread starts.
extern std::string programDir;

// Set once when shutdown begins; every loop of the worker threads stops on it.
extern std::atomic<bool> quitFlag;

// Set on every relay read and every timed send and receive; the front end reads and clears it.
extern std::atomic<bool> networkActivity;

// Set while the options sheet with the proxy list page exists; sorting is skipped meanwhile,
// because the page's row numbers are array indices.
extern std::atomic<bool> listPageOpen;

// Sets programDir from the current working directory (empty when there is none).
void CaptureProgramDir();
