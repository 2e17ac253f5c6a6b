// The progress window and the error box.
#include "installer/progress_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <cstdlib>

WindowPlace ProgressWindowPlace(int screenWidth, int screenHeight, int minimumWindowHeight,
                                int scrollArrowHeight) {
    WindowPlace place;
    place.width = screenWidth / 2;
    place.height = minimumWindowHeight + scrollArrowHeight;
    place.x = (screenWidth - place.width) / 2;
    place.y = (screenHeight - place.height) / 2;
    return place;
}

void ShowErrorBox(const std::string& text) {
    PrintError(text);
    QMessageBox box(QMessageBox::Critical, kErrorCaption, QString::fromStdString(text), QMessageBox::Ok);
    if (const char* dismiss = std::getenv("QUILLON_TEST_DISMISS_BOX_MS")) {
        QTimer::singleShot(std::atoi(dismiss), &box, [&box] { box.done(QMessageBox::Ok); });
    }
    box.exec();
}

ProgressWindow::ProgressWindow(const QString& title) {
    // A title bar and nothing else: no close button, since the job runs to its end regardless.
    bar_.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    bar_.setWindowTitle(title);
    bar_.setTextVisible(false);

    // The smallest window with a title bar is the title bar and its frame; the bar itself gets
    // what remains, one scroll bar arrow high.
    QStyle* style = bar_.style();
    int titleBar = style->pixelMetric(QStyle::PM_TitleBarHeight);
    int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
    int arrow = style->pixelMetric(QStyle::PM_ScrollBarExtent);
    QScreen* primary = QGuiApplication::primaryScreen();
    QRect screen = primary != nullptr ? primary->geometry() : QRect();
    WindowPlace place = ProgressWindowPlace(screen.width(), screen.height(), titleBar + 2 * frame, arrow);
    bar_.resize(place.width - 2 * frame, place.height - titleBar - 2 * frame);
    bar_.move(screen.x() + place.x, screen.y() + place.y);
    bar_.show();
    QCoreApplication::processEvents();
}

InstallerUi ProgressWindow::Ui() {
    return InstallerUi{[this](int maximum) { SetRange(maximum); }, [this] { Step(); }, ShowErrorBox};
}

void ProgressWindow::SetRange(int maximum) {
    // A range of 0 ... 0 would make the bar a busy indicator; an empty log shows an empty bar.
    bar_.setRange(0, maximum > 0 ? maximum : 1);
    bar_.setValue(0);
    QCoreApplication::processEvents();
}

void ProgressWindow::Step() {
    bar_.setValue(std::min(bar_.value() + 1, bar_.maximum()));
    // The jobs run on this thread with no event loop: let the bar repaint after every step.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
