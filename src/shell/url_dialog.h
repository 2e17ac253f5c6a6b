// The input dialog of "Test URL...": the URL (at most 256 characters, not checked otherwise) and
// how many leading body bytes to compare ("Check first", 10 to 8000, 100 at first). Nothing is
// remembered from one use to the next.
#pragma once

#include <optional>
#include <string>

class QWidget;

struct UrlEntry {
    std::string url;
    int bytes = 0;
};

inline constexpr int kUrlMost = 256;
inline constexpr int kCheckFirstLowest = 10;
inline constexpr int kCheckFirstHighest = 8000;
inline constexpr int kCheckFirstInitial = 100;

// Shows the dialog until OK passes the count's check (a failing count keeps the dialog open with
// the count selected and its message shown) or the user cancels (nothing).
std::optional<UrlEntry> AskForUrl(QWidget* parent);
