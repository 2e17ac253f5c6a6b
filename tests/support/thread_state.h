// What the kernel says a thread of this process is doing, for tests that must know that a thread
// has come to wait (for a lock that the test holds) before they go on.
#pragma once

#include <sys/types.h>

// 'R' while the thread runs, 'S' while it sleeps (in a lock that another thread holds, for
// instance), '?' when the kernel does not say.
char ThreadState(pid_t thread);
