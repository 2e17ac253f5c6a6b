// The product's home page: the help page that ships with tessel, since Quillon has no web site,
// and the one feedback address.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

inline constexpr const char* kFeedbackAddress = "quillon-bugs@varnholt.invalid";

// The home page's file: beside the executable, else where the package puts it (app/help_page.h).
QUrl HomePageUrl();

// The page's name, as a link to it shows it: its file name, the same wherever tessel lies.
QString HomePageName();

// Opens the home page in the user's browser. When nothing on this desktop can open it, a box
// (owned by `owner` while it exists) says so and gives the page's path, so that the user can open
// it by hand.
void OpenHomePage(QWidget* owner);

// That box, by itself (for a link to the page). `owner` may be null.
void SayHomePageNotOpened(QWidget* owner);

// What that box says.
QString HomePageNotOpenedText();
