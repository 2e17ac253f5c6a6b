// Start-up and shutdown that the terminal and the desktop front ends share: the program folder,
// the settings, the server thread with the list load and the start-up check, and the save of the
// list at the end.
#pragma once

#include <optional>

// Before any window and any worker thread, once programDir is set (ChooseProgramFolder): clears
// the activity table, loads the settings and applies a port given for this run only (never stored).
// Also lifts the process limits a relay needs (broken pipes ignored, descriptors raised).
void PrepareRun(std::optional<int> portForThisRun);

// The server thread's body: starts the socket library ("Can't initialize WinSock" when it does
// not), loads PROXY.DAT ("Error reading PROXY.DAT !" when a file is there and cannot be read; no
// file at all is a first run), starts the start-up check when StartupCheck is on and the
// background re-check (which ends on quitFlag too), then serves
// browsers until quitFlag is seen.
void ServerThread();

// True once the server thread has found no PROXY.DAT: the front end tells a new user how to get
// proxies (app/first_run.h).
bool FirstRun();

// Starts ServerThread on a detached thread; false when no thread could be started.
bool StartServerThread();

// True from StartServerThread until ServerThread has returned.
bool ServerThreadRunning();

// The shutdown save of the list, after the front end has set quitFlag: writes PROXY.DAT, unless
// the list was never loaded (the socket library did not start, or shutdown came before the load
// ended); an empty list must not be written over the file then. A running check-all batch is
// first given the moment it needs to stop changing the records. Failed: the write failed, and
// "Error writing: PROXY.DAT" has been shown.
enum class ShutdownSave { Written, Skipped, Failed };
ShutdownSave SaveListAtShutdown();

// Sets quitFlag and saves the list: the end of every run of the relay.
ShutdownSave EndRun();

// The socket library needs no start on Linux; tests make its start fail to see what the server
// thread does then ("Can't initialize WinSock", no list, no listener).
void SetSocketLibraryStartFails(bool fails);
