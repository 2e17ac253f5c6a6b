// Detached threads with an explicit stack size (std::thread cannot set one). A thread whose work
// is done waits a few seconds for more work of the same stack size before it ends: a browser
// opens connections in bursts, and creating a thread per connection costs more than handing the
// connection to one that is already there.
#include "state/threads.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Sanitizers make frames much larger; give their builds room so a report is never a stack overflow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackFactor = 8;
#else
constexpr std::size_t kStackFactor = 1;
#endif

constexpr auto kIdleLife = std::chrono::seconds(5);

// A finished thread waiting for its next body. Lives on that thread's stack. The starter that
// takes it off its pool hands it the body and wakes it alone: it needs no lock shared with other
// threads to get going, so neither the starter nor it waits for the other.
struct Parked {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> body;  // under `mutex`
    bool handed = false;         // under `mutex`
};

struct Pools {
    std::mutex mutex;
    // The threads of each stack size that wait for work, the one that finished last at the back:
    // it is taken first, while its stack and caches are warm, and the others run out their idle
    // life when fewer are needed.
    std::map<std::size_t, std::vector<Parked*>> idle;
};

Pools& ThePools() {
    // Never destroyed: parked threads may still wait on it while the process exits.
    static Pools* pools = new Pools;
    return *pools;
}

struct Start {
    std::function<void()> body;
    std::size_t stackBytes;
};

// Waits on `self`, parked in `pool` (which the caller has joined), for the next body; false when
// none came within the idle life, and the thread has left the pool.
bool WaitForBody(Pools& pools, std::vector<Parked*>& pool, Parked& self, std::function<void()>& body) {
    std::unique_lock lock(self.mutex);
    if (!self.wake.wait_for(lock, kIdleLife, [&] { return self.handed; })) {
        lock.unlock();
        {
            std::lock_guard poolLock(pools.mutex);
            auto entry = std::find(pool.begin(), pool.end(), &self);
            if (entry != pool.end()) {
                pool.erase(entry);
                return false;
            }
        }
        // A starter took this thread off the pool just now: its body is on the way.
        lock.lock();
        self.wake.wait(lock, [&] { return self.handed; });
    }
    body = std::move(self.body);
    self.handed = false;
    return true;
}

void* Run(void* argument) {
    std::unique_ptr<Start> start(static_cast<Start*>(argument));
    std::function<void()> body = std::move(start->body);
    Pools& pools = ThePools();
    Parked self;
    for (;;) {
        body();
        body = nullptr;  // release what the work captured before waiting
        std::vector<Parked*>* pool;
        {
            std::lock_guard lock(pools.mutex);
            pool = &pools.idle[start->stackBytes];
            pool->push_back(&self);
        }
        if (!WaitForBody(pools, *pool, self, body)) {
            return nullptr;
        }
    }
}

}  // namespace

bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes) {
    Pools& pools = ThePools();
    Parked* parked = nullptr;
    {
        std::lock_guard lock(pools.mutex);
        std::vector<Parked*>& pool = pools.idle[stackBytes];
        if (!pool.empty()) {
            parked = pool.back();
            pool.pop_back();
        }
    }
    if (parked != nullptr) {
        // Woken under its lock: once the lock is let go, the thread may run the body, park again
        // and end, taking `parked` with it.
        std::lock_guard lock(parked->mutex);
        parked->body = std::move(body);
        parked->handed = true;
        parked->wake.notify_one();
        return true;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, stackBytes * kStackFactor);
    auto start = std::make_unique<Start>(Start{std::move(body), stackBytes});
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, Run, start.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        return false;
    }
    start.release();  // the thread owns it now
    return true;
}

int IdleThreads(std::size_t stackBytes) {
    Pools& pools = ThePools();
    std::lock_guard lock(pools.mutex);
    auto pool = pools.idle.find(stackBytes);
    return pool == pools.idle.end() ? 0 : static_cast<int>(pool->second.size());
}
