// The progress window, offscreen: its title, its place on the screen and its steps.
#include "installer/progress_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <cstdlib>

namespace {

TEST(ProgressWindow, HalfTheScreenWideCentredAndSteppedToItsEnd) {
    int argc = 1;
    char name[] = "progress_window_test";
    char* argv[] = {name, nullptr};
    // argc must stay alive as long as application does, since QApplication keeps a reference to
    // it.
    QApplication application(argc, argv);

    ProgressWindow window("Uninstalling, please wait...");
    QProgressBar* bar = nullptr;
    // The bar is its own top-level window. The last visible one found is the one kept.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QProgressBar*>(widget); found != nullptr && found->isVisible()) {
            bar = found;
        }
    }
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), "Uninstalling, please wait...");
    EXPECT_FALSE(bar->windowFlags() & Qt::WindowCloseButtonHint);

    QRect screen = QGuiApplication::primaryScreen()->geometry();
    QRect frame = bar->frameGeometry();
    // The window frame adds to the width, so the width may be off from half the screen by up to
    // two frame widths.
    EXPECT_LE(std::abs(frame.width() - screen.width() / 2),
              2 * bar->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), frame.height());
    EXPECT_GT(bar->height(), 0);

    InstallerUi ui = window.Ui();
    ui.setProgressRange(3);
    EXPECT_EQ(bar->value(), 0);
    for (int i = 0; i < 4; ++i) {
        ui.stepProgress();
    }
    EXPECT_EQ(bar->value(), 3) << "a step past the end stays at the end";

    // With a range of 0 a QProgressBar would show a busy indicator (minimum equals maximum). The
    // window must keep maximum above minimum and show the bar empty.
    ui.setProgressRange(0);  // an empty log: an empty bar, not a busy indicator
    EXPECT_EQ(bar->value(), bar->minimum());
    EXPECT_GT(bar->maximum(), bar->minimum());
}

}  // namespace
