// The product's home page: a page shipped beside tessel, since Quillon has no web site, and the
// one feedback address.
#pragma once

#include <QString>
#include <QUrl>

inline constexpr const char* kFeedbackAddress = "quillon-bugs@varnholt.invalid";

// The home page's file, found from the executable's folder.
QUrl HomePageUrl();

// The page's name, as a link to it shows it: its file name, the same wherever tessel lies.
QString HomePageName();

// Opens the home page in the user's browser; false when it could not be opened.
bool OpenHomePage();
