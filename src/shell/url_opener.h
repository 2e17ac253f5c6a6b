// Opens a web page or a mail address with the user's own programs. Tests put an opener of their
// own in place of the desktop's.
#pragma once

#include <QUrl>
#include <functional>

using UrlOpener = std::function<bool(const QUrl&)>;

// Opens `url`; false when nothing on this desktop could open it.
bool OpenUrl(const QUrl& url);

// Replaces the desktop's opener (QDesktopServices); an empty function puts it back.
void SetUrlOpener(UrlOpener opener);
