// The small boxes without buttons or title bar that ask the user to wait while the list page
// tests a proxy or a URL. The work runs on a worker thread and the event loop keeps turning, so
// the box and every other window go on repainting: the program never looks hung.
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class WaitResult {
    Finished,    // the job ran to its end
    NotStarted,  // the user closed the box (Escape) before the job started: it did not run
    Abandoned,   // the event loop ended (the program is closing) while the job still ran
};

// Shows `text` in a modal box over `parent` and starts `job` on a worker thread `startDelayMs`
// after the box shows; the box closes itself when the job ends. Until the job starts, Escape
// closes the box and the job never runs; afterwards the box cannot be closed. The job must own
// everything it touches (capture shared pointers, not the caller's locals): on Abandoned it runs
// on after this returns.
WaitResult RunWaitBox(QWidget* parent, const QString& text, int startDelayMs, std::function<void()> job);
