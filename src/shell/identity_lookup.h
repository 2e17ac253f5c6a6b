// The local identity for the options dialog, discovered off the GUI thread: discovery waits as
// long as the host name does not resolve, and the window must not freeze meanwhile.
#pragma once

#include <functional>

class QObject;

// Has DiscoverLocalIdentity run on a worker thread and calls `done` on the GUI thread once
// localHostName and localIpText hold its result, unless `receiver` is gone by then. A request made
// while a discovery runs waits for that one, so that dialogs opened again and again while the
// machine is offline do not pile up threads. GUI thread only.
void AwaitLocalIdentity(QObject* receiver, std::function<void()> done);

// True while a discovery runs or its result has not been handed out yet. GUI thread only.
bool LocalIdentityPending();
