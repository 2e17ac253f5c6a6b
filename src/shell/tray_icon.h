// The tray icon: its tip, its blink while there is network traffic, and the double-click that
// brings the main window back.
#pragma once

#include <QIcon>
#include <QSystemTrayIcon>

#include "shell/tray_blinker.h"

class MainWindow;

inline constexpr const char* kTrayTip = "Quillon is running...";

class TrayIcon : public TrayIconSink {
public:
    // Puts the program icon with its tip into the tray (where there is one).
    explicit TrayIcon(MainWindow& window);

    void Blink() { blinker_.Blink(); }
    // Takes the icon out of the tray at shutdown.
    void Remove();

    QSystemTrayIcon& icon() { return icon_; }

    void SetImage(TrayImage image) override;
    bool Shown() const override;
    void ShowAgain() override;

private:
    QIcon program_;
    QIcon swapped_;
    QSystemTrayIcon icon_;
    TrayBlinker blinker_{*this};
};
