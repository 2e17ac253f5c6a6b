// The desktop front end.
#include "shell/desktop_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <cstdio>
#include <string>

#include "app/desktop_proxy.h"
#include "app/folder_lock.h"
#include "app/lifecycle.h"
#include "shell/desktop_switch.h"
#include "shell/early_messages.h"
#include "shell/icons.h"
#include "shell/main_window.h"
#include "shell/notices.h"
#include "shell/shell_messages.h"
#include "shell/stop_signals.h"
#include "shell/tray_icon.h"
#include "shell/window_forwarding.h"

namespace {

// Two relays of one folder would each save their own list over the other's at shutdown, so the
// second one does not start. A lock file that cannot be made is only a warning: a folder where no
// file can be made cannot take a new PROXY.DAT from any tessel either.
// False also when the tessel that runs there brought its window forward, which is all a second
// start is for (`forwarded` says so).
bool ClaimFolderOrSayWhy(bool& forwarded) {
    const FolderLock folder = LockProgramFolder();
    if (folder == FolderLock::Failed) {
        std::fprintf(stderr, "tessel: %s; going on without it\n", FolderLockProblem(folder).c_str());
    }
    if (folder != FolderLock::OtherTesselRuns) {
        return true;
    }
    forwarded = BringRunningWindowForward();
    if (forwarded) {
        std::fprintf(stderr, "tessel: %s; its window was brought forward\n",
                     FolderLockProblem(folder).c_str());
        return false;
    }
    const std::string text =
        FolderLockProblem(folder) +
        "; a second one there would save its own PROXY.DAT over the other's. Not starting.";
    std::fprintf(stderr, "tessel: %s\n", text.c_str());
    QMessageBox::warning(nullptr, QString::fromLatin1(kAppCaption), QString::fromStdString(text));
    return false;
}

}  // namespace

int ShowDesktopStartFailure(int argc, char** argv, const std::string& text) {
    std::fprintf(stderr, "tessel: %s\n", text.c_str());
    QApplication application(argc, argv);
    QMessageBox::critical(nullptr, QString::fromLatin1(kAppCaption), QString::fromStdString(text));
    return 1;
}

int RunDesktop(int argc, char** argv, const CommandLine& line) {
    // The settings are read before there is a window: what they have to say waits for one.
    EarlyMessages early;
    SetUserMessages(&early);
    PrepareRun(line.port);
    SetUserMessages(nullptr);
    QApplication application(argc, argv);
    bool forwarded = false;
    if (!ClaimFolderOrSayWhy(forwarded)) {
        return forwarded ? 0 : 1;
    }
    // Before anything else of the run: a crashed run's desktop proxy values go back, and the
    // switch, when on, points the desktop here. What goes wrong waits for the window, too.
    SetUserMessages(&early);
    StartDesktopProxy();
    SetUserMessages(nullptr);
    application.setWindowIcon(ProgramIcon());
    // The window hides to the tray; the program ends only when the window is done.
    application.setQuitOnLastWindowClosed(false);

    // Outlives this function: a worker may still ask for a message until the process ends.
    static ShellMessages messages;
    SetUserMessages(&messages);
    MainWindow window;
    messages.SetOwner(&window);
    TrayIcon tray(window);
    // Before the relay starts: once a browser can connect, a second start finds the window too.
    WindowForwarding forwarding(window);
    window.SetTrayBlink([&tray] { tray.Blink(); });
    // The tray's "Use Quillon for the whole desktop" and the General page's box are one switch.
    ConnectDesktopSwitch(tray.desktopProxyAction(), &window);
    // The desktop's notification service shows the tray icon's messages.
    DesktopNotices notices(window, [&tray](const QString& title, const QString& text) {
        tray.icon().showMessage(title, text, QSystemTrayIcon::Information);
    });
    EndOnStopSignals(window, [&window] { window.reject(); });
    // exit() ends every loop at once, a message box's too, where quit() would first ask each window
    // to close and give up when one refuses.
    QObject::connect(&window, &QDialog::finished, &application, [] { QCoreApplication::exit(0); });

    if (!StartServerThread()) {
        std::fprintf(stderr, "tessel: the relay cannot start (no thread could be created)\n");
        EndDesktopProxy();
        return 1;
    }
    // The application's own loop, not the window's exec(): on X11 an application-modal loop keeps
    // every mouse event from the tray icon, and a window hidden to the tray could never come back.
    // Started hidden (at login), the window waits in the tray; without a tray to come back from it
    // starts minimised instead.
    if (!line.minimized) {
        window.show();
    } else if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        window.showMinimized();
    }
    early.ShowTogether(messages);
    application.exec();

    // From here on nobody can answer a message box: a worker that asks gets standard error and
    // does not wait, so that it cannot hold up the shutdown.
    messages.Retire();
    const ShutdownSave saved = EndRun();
    EndDesktopProxy();
    tray.Remove();
    return saved == ShutdownSave::Failed ? 1 : 0;
}
