// The small boxes without a title bar that ask the user to wait while the list page tests a proxy
// or a URL, or imports a file. The work runs on a worker thread and the event loop keeps turning,
// so the box and every other window go on repainting: the program never looks hung.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QWidget;

enum class WaitResult {
    Finished,    // the job ran to its end
    NotStarted,  // the user closed the box (Escape) before the job started: it did not run
    Cancelled,   // the user gave up on the job while it ran: it runs on, and its result is not wanted
    Abandoned,   // the event loop ended (the program is closing) while the job still ran
};

// The flag a cancellable box sets when the user gives up. The job holds its own reference and
// looks at it: it may run on after the box is gone, so it must drop its result once it is set.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Shows `text` in a modal box over `parent` and starts `job` on a worker thread `startDelayMs`
// after the box shows; the box closes itself when the job ends. Until the job starts, Escape
// closes the box and the job never runs. Afterwards, with a `cancel` flag the box has a "Cancel"
// button, and it, Escape and closing the window set the flag and end the wait at once
// (Cancelled); without one the box cannot be closed. The job must own everything it touches
// (capture shared pointers, not the caller's locals): on Cancelled and Abandoned it runs on after
// this returns.
WaitResult RunWaitBox(QWidget* parent, const QString& text, int startDelayMs, std::function<void()> job,
                      CancelFlag cancel = nullptr);

// How many jobs of the boxes still run, finished or not with their box (tests wait for them).
int WaitJobsRunning();
