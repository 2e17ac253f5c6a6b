// The desktop's own proxy settings, pointed at the relay while "Use Quillon for the whole desktop"
// (UseAsSystemProxy) is on, so that every program that follows them goes through the relay:
// GNOME's through gsettings, KDE's in kioslaverc. The user's values are kept in the settings store
// ([DesktopProxyBefore]) before anything changes, and put back when the switch goes off and when
// the relay ends. Kept values that a start finds, with their run gone, mean that run crashed: the
// start puts them back first.
//
// All of it runs on the front end's thread; each step waits for the tool it runs (a few seconds at
// most).
#pragma once

#include <optional>
#include <string>

// The programs and the file through which the desktop's proxy settings change.
struct DesktopTools {
    std::string gsettings;     // empty: not installed
    std::string kwriteconfig;  // kwriteconfig6 or kwriteconfig5; empty: kioslaverc is edited here
    std::string kioslaverc;    // KDE's file, $XDG_CONFIG_HOME/kioslaverc
    bool kdeSession = false;   // XDG_CURRENT_DESKTOP names KDE
    std::string busSender;     // dbus-send or gdbus, for KDE's reload signal; empty: none
};

// This session's tools, from PATH and the environment.
DesktopTools FindDesktopTools();
// Tests put tools of their own in place; nullopt goes back to FindDesktopTools.
void ReplaceDesktopTools(std::optional<DesktopTools> tools);

// Which desktops have proxy settings here. GNOME's count where gsettings has the
// org.gnome.system.proxy schema and keeps what is written (not its memory back end); KDE's where
// the session is KDE's, kwriteconfig is installed or kioslaverc exists. With neither, whyNone says
// what was missing, as a sentence for the user.
struct ProxyDesktops {
    bool gnome = false;
    bool kde = false;
    std::string whyNone;
};
ProxyDesktops FindProxyDesktops();

// The switch. On points every desktop found at 127.0.0.1 port PortNo (again, when it points at
// another port), keeping the user's values first unless they are kept already; off puts them
// back. UseAsSystemProxy follows and is stored: on when at least one desktop now points at the
// relay, off after an off. `problem` is empty, or says what went wrong, for the user.
struct DesktopSwitch {
    bool on = false;
    std::string problem;
};
DesktopSwitch SwitchDesktopProxy(bool on);

// The start of a relay run, once its folder is its own and before it serves: values kept by a run
// that no longer runs are put back (that run crashed); then, with UseAsSystemProxy on, the desktop
// is pointed at PortNo. Problems reach the user messages as warnings.
void StartDesktopProxy();

// The end of a relay run, whichever way it ends: the user's values back, when this run is the one
// that pointed the desktop at itself.
void EndDesktopProxy();
