// The relay's listening socket. The server thread opens it at start-up and waits on it for each
// browser connection; the options dialog moves it from its own thread when PortNo or
// AllowRemoteClients changes, which wakes the server thread's pending wait so that the next wait
// uses the new socket.
#pragma once

#include <cstdint>
#include <string>

#include "relay/relay_session.h"

// The server thread's own opening: closes any listener and opens a new one bound to PortNo, on
// 127.0.0.1 only, or on every local IPv4 address when AllowRemoteClients is on. It is called when
// the relay has no listener that works (at the start, and after a listen failed), so there is
// nothing to keep. It does not listen yet; every wait does. When the socket cannot be created,
// "Can't create listen socket" is reported and the next wait fails to listen; when the port is
// taken by another socket, the resource-conflict message names it, and any other bind failure is
// reported as "Can't listen on port <n>" with its socket error; either way there is no listener
// until the next call. True when a listener is open. Callable from any thread.
bool OpenListener();

// How MoveListener went.
enum class ListenerMove {
    Moved,       // the relay is on the new port and address
    KeptOld,     // the new ones could not be had: the relay goes on where it was
    NoListener,  // the new ones could not be had, and the relay has no listener
};

// A change of port or address while the relay runs (the options dialog's), callable from any
// thread while the server thread waits on the listener: the new listener is opened before the old
// one goes, so that a port that cannot be had (the same messages as OpenListener say why) leaves
// the relay accepting where it was. Only on the same port, where the old listener holds the port
// that the new address needs, does the old one go first; it comes back when the new address
// cannot be had. The old listener's wait is woken and the next wait uses the new one. PortNo and
// AllowRemoteClients are left alone: the caller sets them once the move went through.
ListenerMove MoveListener(int port, bool allowRemoteClients);

// Closes the listener, if there is one; a pending wait on it fails.
void CloseListener();

// Waits for one browser connection and accepts it into `session.browserSocket`; true when one was
// accepted. Without a listener it sleeps 500 ms and yields false. When listening fails it opens
// the listener once more and tries again, then reports "Error in listen()" and yields false after
// a short pause. A wait whose listener is replaced or closed meanwhile yields false; so does a
// failed accept, after the same pause, so that a lasting failure (no descriptors left) neither
// keeps a core busy nor floods the user with messages.
bool WaitForBrowser(RelaySession& session);

// The port on which browser connections are being accepted now, or -1.
int ListeningPort();

// Why the relay has no listener now, in a few words ("port 8088 is taken by another program"), as
// the last failed opening left it; empty when the last opening went through. Any thread.
std::string ListenerProblem();

// The address the listener binds to (network byte order).
uint32_t ListenAddress(bool allowRemoteClients);
