// Detached threads with an explicit stack size (std::thread cannot set one). A thread whose work
// is done waits a few seconds for more work of the same stack size before it ends: a browser
// opens connections in bursts, and creating a thread per connection costs more than handing the
// connection to one that is already there.
#include "state/threads.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Sanitizers make frames much larger; give their builds room so a report is never a stack overflow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackFactor = 8;
#else
constexpr std::size_t kStackFactor = 1;
#endif

constexpr auto kIdleLife = std::chrono::seconds(5);

// The threads of one stack size that wait for work, and the work handed to them.
struct Pool {
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    int waiting = 0;  // threads waiting that no piece of work is promised to yet
};

struct Pools {
    std::mutex mutex;
    std::map<std::size_t, Pool> bySize;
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

void* Run(void* argument) {
    std::unique_ptr<Start> start(static_cast<Start*>(argument));
    std::function<void()> body = std::move(start->body);
    Pools& pools = ThePools();
    for (;;) {
        body();
        body = nullptr;  // release what the work captured before waiting
        std::unique_lock lock(pools.mutex);
        Pool& pool = pools.bySize[start->stackBytes];
        ++pool.waiting;
        pool.wake.wait_for(lock, kIdleLife, [&] { return !pool.work.empty(); });
        if (pool.work.empty()) {
            --pool.waiting;
            return nullptr;
        }
        // The starter that queued this work already counted this thread as no longer waiting.
        body = std::move(pool.work.front());
        pool.work.pop_front();
    }
}

}  // namespace

bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes) {
    Pools& pools = ThePools();
    {
        std::lock_guard lock(pools.mutex);
        Pool& pool = pools.bySize[stackBytes];
        if (pool.waiting > 0) {
            --pool.waiting;
            pool.work.push_back(std::move(body));
            pool.wake.notify_one();
            return true;
        }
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
    auto pool = pools.bySize.find(stackBytes);
    return pool == pools.bySize.end() ? 0 : pool->second.waiting;
}
