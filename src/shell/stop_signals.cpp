// SIGTERM and SIGINT end the desktop program.
#include "shell/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

int pipeWriteEnd = -1;

void OnStopSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a request to end; this one may be lost.
    ssize_t ignored = write(pipeWriteEnd, &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

}  // namespace

void EndOnStopSignals(QObject& context, std::function<void()> end) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        return;
    }
    pipeWriteEnd = ends[1];
    const int readEnd = ends[0];
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context, [readEnd, end = std::move(end)] {
        char bytes[16];
        while (read(readEnd, bytes, sizeof bytes) > 0) {
        }
        end();
    });

    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted: the signal may land on any thread, in the middle of a blocking call.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
