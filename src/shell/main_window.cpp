// The main window.
#include "shell/main_window.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <string_view>

#include "app/lifecycle.h"
#include "app/state_line.h"
#include "checking/check_all.h"
#include "shell/about_box.h"
#include "shell/home_page.h"
#include "shell/icons.h"
#include "shell/options_dialog.h"
#include "shell/shell_flags.h"
#include "shell/window_place.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/settings.h"
#include "state/user_messages.h"

namespace {

// The status list as the activity table's sink. The list sorts itself, so the lines show in
// alphabetical order whatever slots they came from.
class StatusListSink : public ActivityTable::LineSink {
public:
    explicit StatusListSink(QListWidget& list) : list_(list) {}
    void RemoveAllLines() override { list_.clear(); }
    void AddLine(std::string_view line) override {
        list_.addItem(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    }

private:
    QListWidget& list_;
};

// Dialog units of the window's font: a quarter of its average character width across, an eighth
// of its line height down. Measured in them the window keeps its proportions with whatever font
// the desktop gives it.
class DialogUnits {
public:
    explicit DialogUnits(const QFontMetrics& metrics)
        : across_(metrics.averageCharWidth() / 4.0), down_(metrics.height() / 8.0) {}
    int Across(int units) const { return qRound(units * across_); }
    int Down(int units) const { return qRound(units * down_); }

private:
    double across_;
    double down_;
};

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QDialog(parent), trayAvailable_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    setWindowTitle(QString::fromLatin1(kMainWindowTitle));
    setWindowIcon(ProgramIcon());
    // A top-level window with a taskbar button and a minimise box, but no maximise box: the
    // layout has one size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    BuildControls();
    ShowPort();
    stayOnTop_->setChecked(TopMostWindow != 0);
    ApplyStayOnTop();
    if (const std::optional<QPoint> place = StoredWindowPlace()) {
        move(*place);  // a window moved before it is shown is not centred
    }

    // The timer also runs while the window is in the tray, so that the icon blinks with traffic.
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, &MainWindow::Refresh);
    refreshTimer_.start();
}

void MainWindow::BuildControls() {
    const DialogUnits units(fontMetrics());

    auto* menuBar = new QMenuBar(this);
    QMenu* fileMenu = menuBar->addMenu(QStringLiteral("&File"));
    fileMenu->addAction(QStringLiteral("&About..."), this, [this] { RunAboutBox(this); });
    fileMenu->addAction(QStringLiteral("&Exit"), this, &MainWindow::AskToShutDown);
    QMenu* listMenu = menuBar->addMenu(QStringLiteral("&Proxy list"));
    listMenu->addAction(QStringLiteral("&Update..."), this, [this] { OpenHomePage(this); });
    listMenu->addAction(QStringLiteral("Options..."), this, &MainWindow::OpenOptions);
    listMenu->addAction(QStringLiteral("&Check all"), this, &MainWindow::CheckAllProxies);

    auto* statusGroup = new QGroupBox(QStringLiteral(" Proxy status: "), this);
    statusList_ = new QListWidget(statusGroup);
    statusList_->setObjectName("statusList");
    statusList_->setSortingEnabled(true);
    statusList_->setMinimumSize(units.Across(196), units.Down(85));
    auto* groupLayout = new QVBoxLayout(statusGroup);
    groupLayout->addWidget(statusList_);

    // What a user asks first: how many proxies there are and whether the browser can connect.
    stateLine_ = new QLabel(this);
    stateLine_->setObjectName("stateLine");
    // A long reason for a stopped relay wraps rather than widen the window.
    stateLine_->setWordWrap(true);
    portLabel_ = new QLabel(this);
    portLabel_->setObjectName("portLabel");

    auto* left = new QVBoxLayout;
    left->addWidget(statusGroup, 1);
    left->addWidget(stateLine_);
    left->addWidget(portLabel_);

    stayOnTop_ = new QCheckBox(QStringLiteral("Stay on top"), this);
    stayOnTop_->setObjectName("stayOnTop");
    connect(stayOnTop_, &QCheckBox::clicked, this, &MainWindow::StayOnTopClicked);

    auto* right = new QVBoxLayout;
    right->addWidget(stayOnTop_);
    const auto addButton = [&](const QString& text, const char* name, int heightUnits) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setMinimumSize(units.Across(74), units.Down(heightUnits));
        right->addWidget(button);
        return button;
    };
    QPushButton* about = addButton(QStringLiteral("About..."), "aboutButton", 14);
    QPushButton* options = addButton(QStringLiteral("Options..."), "optionsButton", 14);
    QPushButton* checkAll = addButton(QStringLiteral("Check all proxies"), "checkAllButton", 14);
    QPushButton* update = addButton(QStringLiteral("Update proxy list..."), "updateButton", 19);
    right->addStretch(1);
    QPushButton* close = addButton(QStringLiteral("Close"), "closeButton", 14);
    update->setDefault(true);

    connect(about, &QPushButton::clicked, this, [this] { RunAboutBox(this); });
    connect(options, &QPushButton::clicked, this, &MainWindow::OpenOptions);
    connect(checkAll, &QPushButton::clicked, this, &MainWindow::CheckAllProxies);
    // Where no program can open the page, a box gives its path.
    connect(update, &QPushButton::clicked, this, [this] { OpenHomePage(this); });
    connect(close, &QPushButton::clicked, this, &MainWindow::AskToShutDown);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right);
    auto* outer = new QVBoxLayout(this);
    outer->setMenuBar(menuBar);
    outer->addLayout(columns);
    outer->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::SetTrayBlink(std::function<void()> blink) {
    blink_ = std::move(blink);
}

void MainWindow::SetTrayAvailable(std::function<bool()> available) {
    trayAvailable_ = std::move(available);
}

void MainWindow::Refresh() {
    firstRunLine_.Refresh(FirstRun());
    StatusListSink sink(*statusList_);
    ActivityTable::CopyTo(sink);
    const QString state = QString::fromStdString(CurrentStateLine());
    if (state != stateLine_->text()) {
        stateLine_->setText(state);
    }
    // A burst of traffic between two ticks makes one blink.
    if (networkActivity.exchange(false) && blink_) {
        blink_();
    }
}

void MainWindow::CheckAllProxies() {
    StartCheckAllProxies();
}

void MainWindow::ShowFromTray() {
    shownByUser = true;
    showNormal();
    QRect frame = frameGeometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
    raise();
    activateWindow();
}

void MainWindow::setVisible(bool visible) {
    if (visible && StartMinimized != 0 && !shownByUser) {
        if (trayAvailable_()) {
            return;
        }
        // Hidden without a tray, the window could never be brought back: it starts minimised.
        setWindowState(windowState() | Qt::WindowMinimized);
    }
    QDialog::setVisible(visible);
}

void MainWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayAvailable_()) {
        // Hidden after the state change has been handled, not in its middle.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) {
                hide();
            }
        });
    }
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (isVisible() && windowState() == Qt::WindowNoState) {
        place_ = pos();
    }
}

void MainWindow::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (place_) {
        StoreWindowPlace(*place_);
    }
}

void MainWindow::AskToShutDown() {
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, QString::fromLatin1(kAppCaption), QString::fromLatin1(kShutdownQuestion),
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    if (answer == QMessageBox::Ok) {
        accept();
    } else {
        PutAway();
    }
}

void MainWindow::PutAway() {
    if (trayAvailable_()) {
        hide();
    } else {
        showMinimized();
    }
}

void MainWindow::OpenOptions() {
    shownByUser = true;
    RunOptionsDialog(this);
    ShowPort();
}

void MainWindow::StayOnTopClicked(bool on) {
    TopMostWindow = on ? 1 : 0;
    WriteTopMostWindow();
    ApplyStayOnTop();
}

void MainWindow::ApplyStayOnTop() {
    // Changing a window's flags takes it off the screen; a visible window is put back at once
    // (past the StartMinimized rule: the user is looking at it).
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, TopMostWindow != 0);
    if (wasVisible) {
        QDialog::setVisible(true);
    }
}

void MainWindow::ShowPort() {
    portLabel_->setText(QString::asprintf(kPortLabelFormat, PortNo.load()));
}
