// Process-wide flags and the program folder that every subsystem reads.
#pragma once

#include <atomic>
#include <string>

// The program folder with a trailing '/': the folder of PROXY.DAT and of the connection log (the
// current directory at start-up unless the command line names another). Set once before any
// worker thread starts.
extern std::string programDir;

// Set once when shutdown begins; every loop of the worker threads stops on it.
extern std::atomic<bool> quitFlag;

// Set on every relay read and every timed send and receive; the front end reads and clears it.
extern std::atomic<bool> networkActivity;

// Set while a check of all proxies runs (from its start, including the wait for the local
// identity, to its end): the list page's commands refuse meanwhile, and the relay holds a browser
// for which no proxy can be used yet, since one may pass any moment.
extern std::atomic<bool> testingInProgress;

// The two reasons to leave the list's order alone. Each is raised through SuspendSorting, under
// the list lock, before its owner relies on positions, and SortProxyList reads them under the
// same lock, so a sort either ends before the flag is up or sees it. They are lowered without it.
//
// listPageOpen: set while the options sheet or its proxy list page exists, because the page's
// row numbers are array indices.
extern std::atomic<bool> listPageOpen;

// checkAllTesting: set while a check-all batch tests, from its copy of the list to the hand-over
// of its results; it hands each result back to the record at the position the record had when
// the batch began (the batch sorts when it ends).
extern std::atomic<bool> checkAllTesting;

// Sets programDir from the current working directory (empty when there is none).
void CaptureProgramDir();

// Sets programDir to `folder`, with a '/' added when it does not end in one.
void SetProgramDir(const std::string& folder);
