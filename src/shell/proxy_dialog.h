// The proxy dialog of "Add..." and "Edit...": an address of at most 40 characters, a port from
// 1 to 65535, the proxy's kind, and the user name and password it asks for (shown as dots). Its
// title is "Add proxy" for both.
#pragma once

#include <optional>
#include <string>

#include "state/proxy_kinds.h"

class QWidget;

struct ProxyEntry {
    std::string host;
    int port = 0;
    ProxyAccess access;
};

inline constexpr int kProxyAddressMost = 40;
inline constexpr int kProxyPortLowest = 1;
// The highest TCP port: a larger number would reach the port of its low 16 bits instead.
inline constexpr int kProxyPortHighest = 65535;
inline constexpr int kNewProxyPort = 8080;

// Shows the dialog filled with `initial` until OK passes the field checks (a failing field keeps
// the dialog open, the field selected and its message shown) or the user cancels (nothing).
// An address typed as "host:port" is split on OK, read as the import reads a line: the host stays
// in the address field and the port part goes into the port field, to be checked there. The
// address itself is not checked: an empty one is accepted.
std::optional<ProxyEntry> AskForProxy(QWidget* parent, const ProxyEntry& initial);
