// The tray icon.
#include "shell/tray_icon.h"

#include <QAction>

#include "shell/icons.h"
#include "shell/main_window.h"
#include "shell/tray_host.h"

TrayIcon::TrayIcon(MainWindow& window)
    : program_(ProgramIcon()),
      swapped_(ProgramIconSwapped()),
      overStatusNotifier_(TrayRunsOverStatusNotifier()) {
    menu_.addAction(QString::fromLatin1(kTrayShowText), &window, &MainWindow::ShowFromTray);
    menu_.addAction(QString::fromLatin1(kTrayCheckAllText), &window, &MainWindow::CheckAllProxies);
    desktopProxy_ = menu_.addAction(QString::fromLatin1(kTrayDesktopProxyText));
    desktopProxy_->setCheckable(true);
    SetDesktopProxyState(false, false, QString::fromLatin1(kNoDesktopProxyTip));
    // The tip of a disabled item is the only place that says why it is disabled.
    menu_.setToolTipsVisible(true);
    menu_.addSeparator();
    // As Escape ends the program: no question, and the list is saved on the way out.
    menu_.addAction(QString::fromLatin1(kTrayExitText), &window, &QDialog::reject);

    icon_.setIcon(program_);
    icon_.setToolTip(QString::fromLatin1(kTrayTip));
    icon_.setContextMenu(&menu_);
    // An XEmbed tray reports a left double-click as Trigger then DoubleClick, and a single click as
    // Trigger alone, which does nothing there. A StatusNotifierItem host reports every left click
    // as Trigger and never a double-click, so there Trigger brings the window back; the second
    // Trigger of a double-click only brings it back again (never hides it), and a host that opens
    // the menu on a click leaves "Show Quillon" for that.
    QObject::connect(
        &icon_, &QSystemTrayIcon::activated, &window,
        [&window, overStatusNotifier = overStatusNotifier_](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick ||
                (reason == QSystemTrayIcon::Trigger && overStatusNotifier)) {
                window.ShowFromTray();
            }
        });
    icon_.show();
}

void TrayIcon::SetDesktopProxyState(bool on, bool available, const QString& tip) {
    desktopProxy_->setChecked(on);
    desktopProxy_->setEnabled(available);
    desktopProxy_->setToolTip(tip);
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
