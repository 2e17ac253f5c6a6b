// "Use Quillon for the whole desktop" in the desktop window: one switch that the General options
// page and the tray menu share, so that whichever the user turns, the other shows the same.
// Everything here runs on the GUI thread.
#pragma once

#include <QString>
#include <functional>

#include "app/desktop_proxy.h"

class QAction;
class QObject;
class QWidget;

inline constexpr const char* kDesktopSwitchCaption = "Use Quillon for the whole desktop";

// Whether this session has desktop proxy settings that the switch can point at the relay; when
// not, `why` says what is missing (the tip of the disabled box or menu item). Looked up on each
// call: it runs gsettings once.
struct DesktopSwitchAvailability {
    bool available = false;
    QString why;
};
DesktopSwitchAvailability DesktopSwitchAvailable();

// The switch as it is now (UseAsSystemProxy).
bool DesktopSwitchOn();

// Turns the switch on (again: a new PortNo re-points the desktop) or off, now. Every watcher then
// hears the state, changed or not. Returns the state after and, when something went wrong, what,
// for the user; shows nothing itself.
DesktopSwitch TurnDesktopSwitch(bool on);

// TurnDesktopSwitch with its problem shown in a warning box over `owner`. Returns the state after.
bool SetDesktopSwitch(bool on, QWidget* owner);

// Calls `watcher` with the state after every SetDesktopSwitch, until `context` is destroyed.
void WatchDesktopSwitch(QObject* context, std::function<void(bool on)> watcher);

// Makes `item` (the tray menu's check item) a face of the switch: it shows the switch's state,
// is disabled with the reason as its tip where the switch cannot work, turns the switch when the
// user clicks it (problems shown over `owner`), and follows every other turn of it.
void ConnectDesktopSwitch(QAction& item, QWidget* owner);
