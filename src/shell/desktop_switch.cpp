// The desktop proxy switch of the desktop window.
#include "shell/desktop_switch.h"

#include <QAction>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <vector>

#include "state/settings.h"
#include "state/user_messages.h"

namespace {

struct Watcher {
    QPointer<QObject> context;
    std::function<void(bool)> call;
};

std::vector<Watcher>& Watchers() {
    static std::vector<Watcher> watchers;
    return watchers;
}

}  // namespace

DesktopSwitchAvailability DesktopSwitchAvailable() {
    const ProxyDesktops desktops = FindProxyDesktops();
    return {desktops.gnome || desktops.kde, QString::fromStdString(desktops.whyNone)};
}

bool DesktopSwitchOn() {
    return UseAsSystemProxy != 0;
}

DesktopSwitch TurnDesktopSwitch(bool on) {
    const DesktopSwitch result = SwitchDesktopProxy(on);
    // A watcher may add or end watchers: the calls go to those of the moment.
    std::vector<Watcher>& watchers = Watchers();
    std::erase_if(watchers, [](const Watcher& watcher) { return watcher.context.isNull(); });
    const std::vector<Watcher> now = watchers;
    for (const Watcher& watcher : now) {
        if (!watcher.context.isNull()) {
            watcher.call(result.on);
        }
    }
    return result;
}

bool SetDesktopSwitch(bool on, QWidget* owner) {
    const DesktopSwitch result = TurnDesktopSwitch(on);
    if (!result.problem.empty()) {
        QMessageBox::warning(owner, QString::fromLatin1(kAppCaption), QString::fromStdString(result.problem));
    }
    return result.on;
}

void WatchDesktopSwitch(QObject* context, std::function<void(bool on)> watcher) {
    Watchers().push_back({context, std::move(watcher)});
}

void ConnectDesktopSwitch(QAction& item, QWidget* owner) {
    const DesktopSwitchAvailability availability = DesktopSwitchAvailable();
    item.setCheckable(true);
    item.setChecked(DesktopSwitchOn());
    item.setEnabled(availability.available);
    item.setToolTip(availability.available ? QString() : availability.why);
    // A click has already flipped the check mark; the watcher sets it to what the switch became.
    QObject::connect(&item, &QAction::triggered, owner, [owner](bool on) { SetDesktopSwitch(on, owner); });
    WatchDesktopSwitch(&item, [action = &item](bool on) { action->setChecked(on); });
}
