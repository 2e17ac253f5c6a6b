// Flags that only the desktop front end keeps.
#pragma once

#include <atomic>

// Set once the user has brought the main window up (a double-click on the tray icon, or the
// options); from then on StartMinimized no longer hides the window.
extern std::atomic<bool> shownByUser;
