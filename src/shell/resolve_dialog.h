// The progress dialog of "Get host names for all IPs": its title tells how far the name
// resolution worker got (sampled every 500 ms), and Abort asks the worker to stop after the
// lookup in progress. It closes at the first tick after the worker has finished.
#pragma once

#include <functional>

#include "listing/list_command.h"

class QWidget;

inline constexpr int kResolveTickMs = 500;

// Starts the worker: StartResolveNames, or a stand-in of a test.
using ResolveStarter = std::function<ListStatus()>;

// Shows the dialog and starts the worker; returns when the dialog has closed, with what the
// start came to. A worker that did not start (Busy, NoThread) closes the dialog at the first tick.
ListStatus RunResolveDialog(QWidget* parent, const ResolveStarter& start);
