// Which kind of tray the icon lives in. The two kinds hand the user's clicks on the icon over
// differently, so the icon has to know which one it got.
#pragma once

// True when Qt puts the tray icon on the session bus as a StatusNotifierItem (KDE Plasma, GNOME's
// AppIndicator extension, Xfce's panel), false for an XEmbed tray or none. Qt chooses the bus when
// its desktop platform finds a StatusNotifierWatcher that reports a registered host; this asks
// the same question. There a click reaches the program as a single activation, and a double-click
// as two of them, never as a double-click. Call it when the icon is made: Qt asks only once.
bool TrayRunsOverStatusNotifier();
