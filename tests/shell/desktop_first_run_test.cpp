// The desktop face's first run in this process: with no PROXY.DAT yet, no box comes up, the status
// list says how to get proxies, and the list file is there after the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <filesystem>
#include <string>

#include "app/first_run.h"
#include "app/lifecycle.h"
#include "relay/listener.h"
#include "shell/desktop_app.h"
#include "shell/main_window.h"
#include "state/proxy_file.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct Seen {
    int boxes = 0;
    std::string boxText;
    bool lineShown = false;
    bool timedOut = false;
};
Seen seen;
int port = 0;

QDialog* MainWindowShown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == kMainWindowTitle && widget->isVisible()) {
            return qobject_cast<QDialog*>(widget);
        }
    }
    return nullptr;
}

bool StatusListShows(QDialog& window, const QString& line) {
    auto* list = window.findChild<QListWidget*>("statusList");
    return list != nullptr && !list->findItems(line, Qt::MatchExactly).isEmpty();
}

// Runs inside the desktop's own application: answers any box (and records it), and ends the main
// window once it shows the line and the relay listens; by then the list has been loaded and a box
// about it would have been asked for. Bounded, whatever happens.
void WatchTheStart() {
    auto* poll = new QTimer(qApp);
    auto* deadline = new QDeadlineTimer(20000);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible()) {
            ++seen.boxes;
            seen.boxText = box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
            return;
        }
        QDialog* window = MainWindowShown();
        if (window == nullptr) {
            return;
        }
        seen.lineShown = StatusListShows(*window, QLatin1String(kFirstRunLine));
        seen.timedOut = deadline->hasExpired();
        if ((seen.lineShown && ListeningPort() == port) || seen.timedOut) {
            poll->stop();
            delete deadline;
            window->reject();
        }
    });
    poll->start(10);
}
Q_COREAPP_STARTUP_FUNCTION(WatchTheStart)

TEST(DesktopFirstRunTest, NoBoxAndTheStatusListSaysHowToGetProxies) {
    {
        QSettings store("Varnholt", "Quillon");
        store.setValue("Options/StartupCheck", 0);
        store.sync();
    }
    TempDir folder;
    ScopedProgramDir inFolder(folder.path());
    static char name[] = "tessel";
    static char* argv[] = {name, nullptr};
    CommandLine line;
    port = FreePort();
    line.port = port;
    EXPECT_EQ(RunDesktop(1, argv, line), 0);
    EXPECT_TRUE(WaitUntil([] { return !ServerThreadRunning(); }, 10s));

    EXPECT_FALSE(seen.timedOut);
    EXPECT_TRUE(seen.lineShown);
    EXPECT_EQ(seen.boxes, 0) << seen.boxText;
    // The save at the end makes the list file, empty.
    std::vector<ProxyRecord> saved;
    EXPECT_EQ(ReadListFile(folder.File(kProxyFileName), saved), ProxyFileStatus::Ok);
    EXPECT_TRUE(saved.empty());
}

}  // namespace
