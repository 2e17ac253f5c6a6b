// The desktop face's start in this process: what the settings have to say when they are read,
// before there is any window, reaches the user in one box once the main window is up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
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
    bool windowUp = false;  // the main window was on the screen when the box came
    std::string caption;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int boxes = 0;
};
Seen seen;

QDialog* MainWindowShown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == kMainWindowTitle && widget->isVisible()) {
            return qobject_cast<QDialog*>(widget);
        }
    }
    return nullptr;
}

// Runs inside the desktop's own application as soon as it exists: answers the boxes that come up
// and records them, then ends the main window, as Escape would; bounded, whatever happens.
void WatchTheStart() {
    auto* poll = new QTimer(qApp);
    auto* deadline = new QDeadlineTimer(10000);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline] {
        QDialog* window = MainWindowShown();
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible()) {
            ++seen.boxes;
            seen.windowUp = window != nullptr;
            seen.caption = box->windowTitle().toStdString();
            seen.text = box->text().toStdString();
            seen.icon = box->icon();
            box->button(QMessageBox::Ok)->click();
            return;
        }
        if (window != nullptr && (seen.boxes > 0 || deadline->hasExpired())) {
            poll->stop();
            delete deadline;
            window->reject();
        }
    });
    poll->start(10);
}
Q_COREAPP_STARTUP_FUNCTION(WatchTheStart)

TEST(DesktopStartTest, SettingsCorrectionsAreShownInOneBoxOnceTheWindowIsUp) {
    {
        QSettings store("Varnholt", "Quillon");
        store.setValue("Options/PortNo", 70000);
        store.setValue("Options/TimeOut", "ten");
        store.setValue("Options/StartupCheck", 0);
        store.sync();
    }
    TempDir folder;
    WriteListFile(folder.File(kProxyFileName), {});
    ScopedProgramDir inFolder(folder.path());
    static char name[] = "tessel";
    static char* argv[] = {name, nullptr};
    CommandLine line;
    line.port = FreePort();  // the corrected 8088 may be in use on this machine
    EXPECT_EQ(RunDesktop(1, argv, line), 0);
    EXPECT_TRUE(WaitUntil([] { return !ServerThreadRunning(); }, 10s));

    EXPECT_EQ(seen.boxes, 1);
    EXPECT_TRUE(seen.windowUp);
    EXPECT_EQ(seen.caption, "Quillon");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    const std::string file = QSettings("Varnholt", "Quillon").fileName().toStdString();
    EXPECT_EQ(seen.text, "PortNo=70000 is above 65535; 8088 is used instead. Correct it in " + file +
                             ", group [Options].\n\nTimeOut=ten is not a whole number; 10 is used instead. "
                             "Correct it in " +
                             file + ", group [Options].");
}

}  // namespace
