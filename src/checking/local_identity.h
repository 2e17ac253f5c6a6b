// The local identity that the anonymity verdict looks for: this machine's host name and IPv4
// address text, as discovered or as overridden in the settings, and the address that the
// anonymity page itself sees this machine come from.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/settings.h"

// Written only by DiscoverLocalIdentity; tests running on other threads read copies.
extern SharedText localHostName;  // at most 255 characters
extern SharedText localIpText;    // at most 15 characters

// Written only by LearnPageSeenAddress: the address that AnonTextURL's page reported for a
// request made straight to it (behind a router, the public address, which no local lookup
// gives), or empty when it is not known.
extern SharedText pageSeenIpText;

inline constexpr int kLocalHostNameMax = 255;
inline constexpr int kLocalIpTextMax = 15;
// How long to wait before asking again while the host name does not resolve (offline).
inline constexpr int kIdentityRetryMs = 200;

// Fills localHostName (OverrideLocalHost when OverrideHost is set, else the machine's name) and
// localIpText (OverrideLocalIP when OverrideIP is set; else the address of the interface that
// carries the default route; without one, the first IPv4 address the host name resolves to).
// Without OverrideIP and without a default route (offline) it asks again every kIdentityRetryMs
// until the name resolves, for at most TimeOut seconds: a single test waits no longer for the
// network than for a proxy. True once both are known; false when the time is up, or at once when
// the program quits or `stop` (when given) is set.
bool DiscoverLocalIdentity(const std::atomic<bool>* stop = nullptr);

// DiscoverLocalIdentity without the bound, for the check-all batch, which shows that it waits to
// get online and waits as long as it takes. False only when the program quits first.
bool WaitUntilOnline();

// The address the route lookup of DiscoverLocalIdentity aims at: any address on the Internet,
// so that the default route answers. Tests aim it elsewhere; 0 restores the default.
void SetRouteProbeAddress(uint32_t address);

// Fetches AnonTextURL straight from its server (no proxy) and keeps in pageSeenIpText the address
// that the page shows (AddressSeenByPage), or empty when the fetch fails or shows none.
void LearnPageSeenAddress();

// The first dotted IPv4 address in the body of an echo page's `reply` that the `request` sent to
// it does not hold itself (a Host header may name the page's own address): the address the page
// saw the request come from. Empty when there is none.
std::string AddressSeenByPage(std::string_view reply, std::string_view request);
