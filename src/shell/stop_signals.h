// SIGTERM and SIGINT (a logout, a Ctrl-C in the terminal that started tessel) end the desktop
// program the way the Escape key does, so that the list is saved.
#pragma once

#include <functional>

class QObject;

// From now on each SIGTERM or SIGINT calls `end` on the GUI thread, through `context`'s event
// loop. The handler only writes a byte into a pipe: no Qt call is safe inside a signal handler.
// Call once, before any worker thread starts; the pipe stays for the rest of the process, so that
// a signal that comes during the shutdown never writes into a file that took its number.
void EndOnStopSignals(QObject& context, std::function<void()> end);
