// Opens a web page, a file or a mail address with the user's own programs, and tells when nothing
// on this desktop could. Tests put an opener of their own in place of the desktop's.
#pragma once

#include <QUrl>
#include <functional>

// An opener in place of the desktop's: true when it took the target.
using UrlOpener = std::function<bool(const QUrl&)>;

// Opens `url` through xdg-open where it is on the PATH, else through Qt's own search for a
// browser (QDesktopServices). `failed` runs on the user-interface thread when nothing could open
// it: at once when no opener could be started, or a moment later, when xdg-open ends saying that
// it found no program for the target or that the program failed. Needs the application object.
void OpenUrl(const QUrl& url, std::function<void()> failed);

// Replaces the desktop's opener; an empty function puts it back.
void SetUrlOpener(UrlOpener opener);

// How many xdg-open runs are still watched (a test waits for none before it looks for a box).
int OpenersWatched();
