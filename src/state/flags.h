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

// Set while a check-all batch tests: it hands each result back to the record at the position the
// record had when the batch began, so sorting is skipped meanwhile (the batch sorts when it ends).
extern std::atomic<bool> checkAllTesting;

// Sets programDir from the current working directory (empty when there is none).
void CaptureProgramDir();
