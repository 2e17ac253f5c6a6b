// The local identity, discovered off the GUI thread.
#include "shell/identity_lookup.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <utility>
#include <vector>

#include "checking/local_identity.h"
#include "state/threads.h"

namespace {

struct Waiter {
    QPointer<QObject> receiver;
    std::function<void()> done;
};

// GUI thread only: the worker never touches these, it only posts HandOut back.
bool running = false;
std::vector<Waiter> waiters;

void HandOut() {
    running = false;
    std::vector<Waiter> ready = std::exchange(waiters, {});
    for (Waiter& waiter : ready) {
        if (waiter.receiver) {
            waiter.done();
        }
    }
}

}  // namespace

void AwaitLocalIdentity(QObject* receiver, std::function<void()> done) {
    waiters.push_back({receiver, std::move(done)});
    if (running) {
        return;
    }
    running = true;
    const bool started = StartDetachedThread(
        [] {
            // A quitting program has nobody left to tell.
            if (!WaitUntilOnline()) {
                return;
            }
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application, [] { HandOut(); }, Qt::QueuedConnection);
            }
        },
        kWorkerStackBytes);
    if (!started) {
        // No thread to be had: the fields stay empty rather than freezing the window.
        running = false;
        waiters.clear();
    }
}

bool LocalIdentityPending() {
    return running;
}
