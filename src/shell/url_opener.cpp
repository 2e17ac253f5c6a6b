// Opens a web page, a file or a mail address with the user's own programs.
#include "shell/url_opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QTimer>

extern char** environ;

namespace {

// xdg-open's answer comes within moments when it finds no program (exit 3) or the program fails
// at once (exit 4). After this, it has evidently started one, which may run in the foreground
// under it for hours: its exit code is then the program's, and no longer says whether the page
// opened.
constexpr int kVerdictMs = 10000;
constexpr int kWatchMs = 100;

int watched = 0;  // user-interface thread only

UrlOpener& InstalledOpener() {
    static UrlOpener opener;
    return opener;
}

// Starts xdg-open on its own, in a session of its own with the default signal handling, so that
// a browser it starts in the foreground outlives Quillon and is not stopped with it. Not a
// QProcess: its destructor kills a child that still runs. -1 when it could not be started.
pid_t SpawnOpener(const QString& program, const QUrl& url) {
    const QByteArray path = program.toLocal8Bit();
    const QByteArray target =
        (url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)).toLocal8Bit();
    char* arguments[] = {const_cast<char*>(path.constData()), const_cast<char*>(target.constData()), nullptr};

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int error = posix_spawn(&child, path.constData(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? child : -1;
}

// Reaps the opener when it ends and calls `failed` when it ended within kVerdictMs saying that
// the target was not opened (exit codes 1 to 4: bad arguments, no such file, no program for it,
// the program failed).
void WatchOpener(pid_t child, std::function<void()> failed) {
    auto* timer = new QTimer(QCoreApplication::instance());
    const QDeadlineTimer verdict(kVerdictMs);
    ++watched;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, child, verdict, failed = std::move(failed)] {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) {
            return;
        }
        timer->deleteLater();
        timer->stop();
        --watched;
        if (ended == child && WIFEXITED(status) && WEXITSTATUS(status) >= 1 && WEXITSTATUS(status) <= 4 &&
            !verdict.hasExpired() && failed) {
            failed();
        }
    });
    timer->start(kWatchMs);
}

}  // namespace

void OpenUrl(const QUrl& url, std::function<void()> failed) {
    if (InstalledOpener()) {
        if (!InstalledOpener()(url) && failed) {
            failed();
        }
        return;
    }
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) {
        const pid_t child = SpawnOpener(xdgOpen, url);
        if (child > 0) {
            WatchOpener(child, std::move(failed));
            return;
        }
    }
    if (!QDesktopServices::openUrl(url) && failed) {
        failed();
    }
}

void SetUrlOpener(UrlOpener opener) {
    InstalledOpener() = std::move(opener);
}

int OpenersWatched() {
    return watched;
}
