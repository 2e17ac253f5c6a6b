// The terminal's line for a proxy that live health has just marked not working, so that a user
// watching the relay sees why a proxy of the list is no longer used.
#pragma once

#include <string>

#include "state/proxy_health.h"

// "HOST:PORT stopped working (3 failures in a row, the last: refused); it is skipped until a test
// finds it working again". Control characters of a host from an odd file print as '?'.
std::string DemotionNoticeText(const ProxyDemotion& demotion);

// Has every demotion shown as a message (in the terminal, a line on standard error).
void ShowDemotionsAsMessages();
