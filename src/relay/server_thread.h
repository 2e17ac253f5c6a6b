// The relay's front door: the server thread loads the proxy list, opens the listener and then,
// one browser connection at a time, chooses an upstream proxy and hands the connection to a relay
// thread of its own.
#pragma once

#include <cstdint>

// The thread body: loads PROXY.DAT (showing "Error reading PROXY.DAT !" when that fails), starts
// the start-up check when StartupCheck is on, opens the listener and dispatches connections until
// quitFlag is seen.
void ServerThread();

// How the server thread's own opening of the listener at start-up went: Pending until it has
// tried. A front end that offers no other port (the terminal) stops when it Failed; the desktop
// lets the user pick another port in the options instead.
enum class StartListener { Pending, Opened, Failed };
StartListener StartListenerOutcome();

// Starts ServerThread on a detached thread; false when no thread could be started.
bool StartServerThread();

// True from StartServerThread until ServerThread has returned.
bool ServerThreadRunning();

// One cycle: waits for a browser, chooses a proxy for it (closing the connection at once when the
// list is empty, holding it and trying again every 100 ms while nothing is eligible, with the
// activity line "waiting for a working proxy" meanwhile) and starts the relay thread.
void DispatchConnection();

// How many cycles DispatchConnection has begun in this process. Tests count them in a window, to
// see that a failure that lasts is not retried at full speed.
uint64_t DispatchCyclesBegun();

// The shutdown save of the list, for the front end after it has set quitFlag: writes PROXY.DAT,
// unless the list was never loaded (the socket library did not start, or shutdown came before
// the load ended); an empty list must not be written over the file then. A running check-all
// batch is first given the moment it needs to stop changing the records. Failed: the write
// failed, and "Error writing: PROXY.DAT" has been shown.
enum class ShutdownSave { Written, Skipped, Failed };
ShutdownSave SaveListAtShutdown();

// The socket library needs no start on Linux; tests make its start fail to see what the server
// thread does then ("Can't initialize WinSock", no list, no listener).
void SetSocketLibraryStartFails(bool fails);
