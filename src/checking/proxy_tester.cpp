// The proxy tester (not written yet: the batch does nothing).
#include "checking/proxy_tester.h"

void CheckAllProxies() {}

bool StartCheckAllProxies() { return true; }
