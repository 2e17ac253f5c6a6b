// The tray icon with the real main window where no StatusNotifierItem host is asked (offscreen), as
// in an XEmbed tray: only a double-click brings the window back, normal, centred, in front, and
// marks it as shown by the user; the blink swaps the two real pictures.
#include "shell/tray_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "gui_app.h"
#include "shell/icons.h"
#include "shell/main_window.h"
#include "shell/shell_flags.h"

namespace {

QImage Picture(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage();
}

class TrayIconTest : public testing::Test {
protected:
    void SetUp() override {
        shownByUser = false;
        window_.SetTrayAvailable([] { return true; });
    }

    QApplication& application_ = GuiApp();
    MainWindow window_;
};

TEST_F(TrayIconTest, OnlyADoubleClickBringsTheWindowBackCentredInFront) {
    TrayIcon tray(window_);
    EXPECT_EQ(tray.icon().toolTip(), "Quillon is running...");
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    window_.move(0, 0);
    window_.showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(!window_.isVisible(), 10000);

    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick,
                        QSystemTrayIcon::Unknown}) {
        emit tray.icon().activated(reason);
        QCoreApplication::processEvents();
        EXPECT_FALSE(window_.isVisible()) << reason;
    }
    EXPECT_FALSE(shownByUser);

    emit tray.icon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(shownByUser);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    EXPECT_FALSE(window_.isMinimized());
    const QPoint offCentre =
        window_.frameGeometry().center() - window_.screen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();

    // Already on screen, it moves back to the centre.
    window_.move(0, 0);
    emit tray.icon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_LE(
        (window_.frameGeometry().center() - window_.screen()->availableGeometry().center()).manhattanLength(),
        2);
}

TEST_F(TrayIconTest, BlinkSwapsTheRealPictures) {
    const QImage program = Picture(ProgramIcon());
    const QImage swapped = Picture(ProgramIconSwapped());
    ASSERT_FALSE(program.isNull());
    ASSERT_NE(program, swapped);

    TrayIcon tray(window_);
    EXPECT_EQ(Picture(tray.icon().icon()), program);
    for (const QImage* expected : {&program, &swapped, &program}) {
        tray.Blink();
        EXPECT_EQ(Picture(tray.icon().icon()), *expected);
    }
}

TEST(IconsTest, EveryDesktopSizeIsDrawn) {
    GuiApp();
    for (const QIcon& icon : {ProgramIcon(), ProgramIconSwapped()}) {
        const QList<QSize> sizes = icon.availableSizes();
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
        }
    }
}

}  // namespace
