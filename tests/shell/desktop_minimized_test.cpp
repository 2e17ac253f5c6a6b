// The desktop face started as the login starts it (--minimized), in this process: the window
// never comes up in front of the user. Offscreen there is no tray to wait in, so it starts
// minimised. With "Use Quillon for the whole desktop" on, the desktop points at the relay while it
// runs and gets the user's proxy back when Escape ends it (gsettings on its keyfile back end in
// the test's XDG_CONFIG_HOME).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QKeyEvent>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <string>

#include "app/lifecycle.h"
#include "shell/desktop_app.h"
#include "shell/main_window.h"
#include "state/proxy_file.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct Seen {
    bool window = false;
    bool shownNormal = false;
    bool minimized = false;
    std::string modeWhileRunning;
};
Seen seen;

std::string GnomeProxyMode() {
    QProcess gsettings;
    gsettings.start("gsettings", {"get", "org.gnome.system.proxy", "mode"});
    gsettings.waitForFinished(10000);
    return gsettings.readAllStandardOutput().trimmed().toStdString();
}

// Runs inside the desktop's own application: looks at the main window on the loop's first turns,
// then ends it with Escape; bounded, whatever happens.
void WatchTheStart() {
    auto* poll = new QTimer(qApp);
    auto* deadline = new QDeadlineTimer(10000);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<QDialog*>(widget);
            if (window == nullptr || window->windowTitle() != kMainWindowTitle) {
                continue;
            }
            seen.window = true;
            seen.shownNormal = seen.shownNormal || (window->isVisible() && !window->isMinimized());
            seen.minimized = window->isMinimized();
            if (seen.minimized || deadline->hasExpired()) {
                poll->stop();
                delete deadline;
                seen.modeWhileRunning = GnomeProxyMode();
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(window, &escape);
            }
        }
    });
    poll->start(10);
}
Q_COREAPP_STARTUP_FUNCTION(WatchTheStart)

TEST(DesktopMinimizedTest, StartedMinimizedTheWindowNeverComesUpAndEscapeGivesTheDesktopItsProxyBack) {
    TempDir folder;
    WriteListFile(folder.File(kProxyFileName), {});
    QSettings("Varnholt", "Quillon").setValue("Options/UseAsSystemProxy", 1);
    ASSERT_EQ(GnomeProxyMode(), "'none'");
    ScopedProgramDir inFolder(folder.path());
    static char name[] = "tessel";
    static char option[] = "--minimized";
    static char* argv[] = {name, option, nullptr};
    CommandLine line = ParseCommandLine(2, argv);
    ASSERT_TRUE(line.error.empty()) << line.error;
    EXPECT_TRUE(line.minimized);
    line.port = FreePort();
    EXPECT_EQ(RunDesktop(2, argv, line), 0);
    EXPECT_TRUE(WaitUntil([] { return !ServerThreadRunning(); }, 10s));
    EXPECT_TRUE(seen.window);
    EXPECT_TRUE(seen.minimized);
    EXPECT_FALSE(seen.shownNormal);
    EXPECT_EQ(seen.modeWhileRunning, "'manual'");
    EXPECT_EQ(GnomeProxyMode(), "'none'");
}

}  // namespace
