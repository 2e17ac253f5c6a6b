// The tray icon in an XEmbed tray (trayer) under a virtual X display, clicked through the X
// server as a user clicks it: only a left double-click brings the window back, and the right
// button opens the icon's menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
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

// The icon's own widget (Qt's, of an XEmbed tray icon), once the tray shows it on the screen.
QWidget* ShownIconWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys") && widget->windowHandle() != nullptr &&
            widget->windowHandle()->isExposed()) {
            return widget;
        }
    }
    return nullptr;
}

// The activations that arrived, for a failure's message.
std::string Reasons(const QSignalSpy& activated) {
    std::string reasons;
    for (const QList<QVariant>& signal : activated) {
        reasons += std::to_string(signal[0].toInt()) + " ";
    }
    return reasons;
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
    // Until the tray has taken it in and shown it, the icon is a window of its own at the screen's
    // top left. Then the pointer goes where the icon is, until the icon has it: the tray may still
    // be laying itself out, and the clicks below go where the pointer is.
    ASSERT_TRUE(QTest::qWaitFor(
        [&tray] {
            QWidget* shown = ShownIconWidget();
            if (shown != nullptr && shown->underMouse()) {
                return true;
            }
            if (shown != nullptr) {
                const QPoint centre = tray.icon().geometry().center();
                Xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y())});
            }
            return false;
        },
        20000));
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
    // The pointer rests on the icon from here on.
    Xdotool({"click", "--repeat", "2", "--delay", "50", "1"});
    ASSERT_TRUE(arrives(QSystemTrayIcon::DoubleClick)) << "arrived: " << Reasons(activated);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(shownByUser);

    // A single click arrives as Trigger alone, which in this tray is no request to come back.
    hideToTheTray();
    Xdotool({"click", "1"});
    ASSERT_TRUE(arrives(QSystemTrayIcon::Trigger)) << "arrived: " << Reasons(activated);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(shownByUser);

    Xdotool({"click", "3"});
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
