// The proxy dialog of "Add..." and "Edit...": an address of at most 40 characters and a port from
// 1 to 99999. Its title is "Add proxy" for both.
#pragma once

#include <optional>
#include <string>

class QWidget;

struct ProxyEntry {
    std::string host;
    int port = 0;
};

inline constexpr int kProxyAddressMost = 40;
inline constexpr int kProxyPortLowest = 1;
inline constexpr int kProxyPortHighest = 99999;
inline constexpr int kNewProxyPort = 8080;

// Shows the dialog filled with `initial` until OK passes the field checks (a failing field keeps
// the dialog open, the field selected and its message shown) or the user cancels (nothing).
// The address itself is not checked: an empty one is accepted.
std::optional<ProxyEntry> AskForProxy(QWidget* parent, const ProxyEntry& initial);
