// The local identity that the anonymity verdict looks for: this machine's host name and IPv4
// address text, as discovered or as overridden in the settings.
#pragma once

#include "state/settings.h"

// Written only by DiscoverLocalIdentity; tests running on other threads read copies.
extern SharedText localHostName;  // at most 255 characters
extern SharedText localIpText;    // at most 15 characters

inline constexpr int kLocalHostNameMax = 255;
inline constexpr int kLocalIpTextMax = 15;
// How long to wait before asking again while the host name does not resolve (offline).
inline constexpr int kIdentityRetryMs = 200;

// Fills localHostName (OverrideLocalHost when OverrideHost is set, else the machine's name) and
// localIpText (OverrideLocalIP when OverrideIP is set, else the first IPv4 address the host name
// resolves to). Without OverrideIP it waits until the name resolves; true once both are known,
// false when the program started quitting first.
bool DiscoverLocalIdentity();
