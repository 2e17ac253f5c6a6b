// The tray icon in an XEmbed tray (trayer) under a virtual X display, clicked through the X
// server as a user clicks it: only a left double-click brings the window back, and the right
// button opens the icon's menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "gui_app.h"
#include "shell/main_window.h"
#include "shell/shell_flags.h"
#include "shell/tray_icon.h"
#include "state/settings.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] testing::Environment* const desktop =
    testing::AddGlobalTestEnvironment(new DesktopSession(true));

// Pointer moves and clicks through the X server's test extension, on the test's display.
void Xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"/usr/bin/xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess xdotool({command});
    EXPECT_EQ(xdotool.WaitForExit(10s), 0) << xdotool.Stderr();
}

void ClickAt(QPoint point, const std::vector<std::string>& click) {
    std::vector<std::string> arguments{"mousemove", std::to_string(point.x()), std::to_string(point.y())};
    arguments.insert(arguments.end(), click.begin(), click.end());
    Xdotool(arguments);
}

TEST(TrayXEmbedTest, ADoubleClickBringsTheWindowBackAndTheRightButtonOpensTheMenu) {
    GuiApp();
    shownByUser = false;
    StartMinimized = 0;
    TopMostWindow = 0;
    // The tray comes up in its own time; Qt puts the icon in once it is there.
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
    MainWindow window;
    TrayIcon tray(window);
    // Until the tray has taken it in, the icon is a small window of its own at the screen's top left;
    // the session's tray sits on the bottom edge.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return tray.icon().geometry().isValid() && tray.icon().geometry().bottom() > screen.bottom() - 30;
        },
        20000));
    const QPoint icon = tray.icon().geometry().center();

    QSignalSpy activated(&tray.icon(), &QSystemTrayIcon::activated);
    const auto arrives = [&activated](QSystemTrayIcon::ActivationReason reason) {
        return QTest::qWaitFor(
            [&] {
                for (const QList<QVariant>& signal : activated) {
                    if (signal[0].value<QSystemTrayIcon::ActivationReason>() == reason) {
                        return true;
                    }
                }
                return false;
            },
            10000);
    };
    const auto hideToTheTray = [&window, &activated] {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        ASSERT_TRUE(QTest::qWaitFor([&window] { return !window.isVisible(); }, 10000));
        shownByUser = false;
        activated.clear();
    };

    hideToTheTray();
    ClickAt(icon, {"click", "--repeat", "2", "--delay", "50", "1"});
    ASSERT_TRUE(arrives(QSystemTrayIcon::DoubleClick));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(shownByUser);

    // A single click arrives as Trigger alone, which in this tray is no request to come back.
    hideToTheTray();
    ClickAt(icon, {"click", "1"});
    ASSERT_TRUE(arrives(QSystemTrayIcon::Trigger));
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(shownByUser);

    ClickAt(icon, {"click", "3"});
    ASSERT_TRUE(QTest::qWaitFor([&tray] { return tray.menu().isVisible(); }, 10000));
    QStringList texts;
    for (QAction* action : tray.menu().actions()) {
        texts << action->text();
    }
    EXPECT_EQ(texts, (QStringList{"Show Quillon", "Check all proxies", "Use Quillon for the whole desktop",
                                  "", "Exit"}));
    QAction* show = tray.menu().actions().constFirst();
    ClickAt(tray.menu().mapToGlobal(tray.menu().actionGeometry(show).center()), {"click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window.isVisible(); }, 10000));
    EXPECT_TRUE(shownByUser);
    EXPECT_FALSE(tray.menu().isVisible());
}

}  // namespace
