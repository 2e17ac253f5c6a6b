// The main window: the live status lines, the address to give the browser, and the program's
// commands. The program lives as long as this window: it ends when the window is done.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <optional>

#include "app/command_line.h"
#include "app/first_run.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

inline constexpr const char* kMainWindowTitle = kProgramVersion;
inline constexpr const char* kPortLabelFormat = "Configure your browser to connect via 127.0.0.1 port %d";
inline constexpr const char* kShutdownQuestion =
    "Are you sure you want Quillon to shutdown? Press Cancel to minimize instead.";
// How often the status list and the tray icon catch up with the workers.
inline constexpr int kRefreshMs = 200;

class MainWindow : public QDialog {
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Called on every timer tick that saw network traffic (the tray icon's blink).
    void SetTrayBlink(std::function<void()> blink);
    // Whether a tray can take the window when it is minimised; asked each time, since a tray host
    // may come and go. Defaults to QSystemTrayIcon::isSystemTrayAvailable.
    void SetTrayAvailable(std::function<bool()> available);

    // The tray icon's double-click: the window in its normal state, centred on the screen's work
    // area, in front and active; StartMinimized no longer hides it.
    void ShowFromTray();

    // "Check all proxies" (the button, the menu's "Check all" and the tray's item): starts the
    // batch on a thread of its own; a batch already running refuses with its own message.
    void CheckAllProxies();

    // One tick of the refresh timer: the status list refilled when the activity table changed
    // (the first run's line kept up first), the state line brought up to date, and a blink when
    // there was network traffic since the last tick.
    void Refresh();

    // With StartMinimized on, the window stays in the tray until the user brings it up.
    void setVisible(bool visible) override;

protected:
    void changeEvent(QEvent* event) override;
    // The window's place is kept while it moves and stored when it goes (to the tray, or at the
    // end), so that the next start opens it where the user left it.
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    void AskToShutDown();
    void OpenOptions();
    void StayOnTopClicked(bool on);
    void ApplyStayOnTop();
    void ShowPort();
    // Hides the window to the tray, or minimises it where there is no tray to come back from.
    void PutAway();

    QListWidget* statusList_ = nullptr;
    QLabel* stateLine_ = nullptr;
    QLabel* portLabel_ = nullptr;
    QCheckBox* stayOnTop_ = nullptr;
    QTimer refreshTimer_;
    std::optional<QPoint> place_;  // the frame's top-left corner while shown in its normal state
    FirstRunLine firstRunLine_;
    std::function<void()> blink_;
    std::function<bool()> trayAvailable_;
};
