// The tray icon.
#include "shell/tray_icon.h"

#include "shell/icons.h"
#include "shell/main_window.h"

TrayIcon::TrayIcon(MainWindow& window) : program_(ProgramIcon()), swapped_(ProgramIconSwapped()) {
    icon_.setIcon(program_);
    icon_.setToolTip(QString::fromLatin1(kTrayTip));
    // Only a double-click acts; a click, a right click or a middle click does nothing, and the
    // icon has no menu: the program ends from its window only.
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &window,
                     [&window](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick) {
                             window.ShowFromTray();
                         }
                     });
    icon_.show();
}

void TrayIcon::Remove() {
    icon_.hide();
}

void TrayIcon::SetImage(TrayImage image) {
    icon_.setIcon(image == TrayImage::Program ? program_ : swapped_);
}

bool TrayIcon::Shown() const {
    return icon_.isVisible();
}

void TrayIcon::ShowAgain() {
    icon_.show();
}
