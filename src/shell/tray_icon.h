// The tray icon: its tip, its blink while there is network traffic, its menu, and the click that
// brings the main window back.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "shell/tray_blinker.h"

class MainWindow;
class QAction;

inline constexpr const char* kTrayTip = "Quillon is running...";
inline constexpr const char* kTrayShowText = "Show Quillon";
inline constexpr const char* kTrayCheckAllText = "Check all proxies";
inline constexpr const char* kTrayDesktopProxyText = "Use Quillon for the whole desktop";
inline constexpr const char* kTrayExitText = "Exit";
inline constexpr const char* kNoDesktopProxyTip = "No desktop proxy settings were found";

class TrayIcon : public TrayIconSink {
public:
    // Puts the program icon with its tip and menu into the tray (where there is one). In a
    // StatusNotifierItem host a single activation brings the window back, in an XEmbed tray only a
    // double-click does.
    explicit TrayIcon(MainWindow& window);

    void Blink() { blinker_.Blink(); }
    // Takes the icon out of the tray at shutdown.
    void Remove();

    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }

    // "Use Quillon for the whole desktop", a check item: the user's clicks arrive as its
    // triggered(bool). It starts disabled, with a tip saying that no desktop settings were found.
    QAction& desktopProxyAction() { return *desktopProxy_; }
    // Shows the switch's state without announcing it as a click.
    void SetDesktopProxyState(bool on, bool available, const QString& tip);

    void SetImage(TrayImage image) override;
    bool Shown() const override;
    void ShowAgain() override;

private:
    QIcon program_;
    QIcon swapped_;
    // Before the icon, which refers to it until the icon is gone.
    QMenu menu_;
    QAction* desktopProxy_ = nullptr;
    // Asked before the icon is made, as Qt asks when it makes it.
    const bool overStatusNotifier_;
    QSystemTrayIcon icon_;
    TrayBlinker blinker_{*this};
};
