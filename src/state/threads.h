// Detached worker threads with a small explicit stack. The program never joins a thread: each
// one owns what it was started with and releases it on every path.
#pragma once

#include <cstddef>
#include <functional>

// Stacks sized for what the workers do: the relay copies through a heap buffer and formats a
// few short lines; tests and lookups go through getaddrinfo, whose resolver wants more room.
inline constexpr std::size_t kRelayStackBytes = 128 * 1024;
inline constexpr std::size_t kWorkerStackBytes = 512 * 1024;

// Starts `body` on a new detached thread. Returns false, without running `body`, when the
// thread cannot be created; the caller then still owns whatever `body` would have released.
bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes);

// How many finished threads of this stack size wait for work right now. Tests need it to know that
// a thread is there to be reused before they start the next body.
int IdleThreads(std::size_t stackBytes);
