// The proxy tester: the check-all batch and the single test.
#pragma once

// The check-all batch: tests every record of the list and sorts it. Runs in the calling thread.
void CheckAllProxies();

// Starts CheckAllProxies on a thread of its own and returns at once; false when the thread could
// not be started.
bool StartCheckAllProxies();
