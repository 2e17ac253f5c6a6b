// Live health of the proxies.
#include "state/proxy_health.h"

void NoteProxyFailure(uint32_t, int32_t, const std::string&) {}

void NoteProxySuccess(uint32_t, int32_t) {}
