// Detached threads: every start runs at once, and finished threads are reused.
#include "state/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "support/net_helpers.h"

namespace {

using namespace std::chrono_literals;

// A start never waits behind busy threads: twenty bodies that each wait until all of them run can
// only all be running when every start ran at once.
TEST(ThreadsTest, EveryStartRunsAtOnceEvenWhenAllThreadsAreBusy) {
    constexpr int kBodies = 20;
    struct Shared {
        std::atomic<int> running{0};
        std::atomic<int> finished{0};
        std::atomic<bool> release{false};
    };
    for (int round = 0; round < 2; ++round) {  // the second round runs on reused threads
        SCOPED_TRACE(round);
        // Shared with the bodies, which may outlive a failed round.
        auto shared = std::make_shared<Shared>();
        for (int i = 0; i < kBodies; ++i) {
            ASSERT_TRUE(StartDetachedThread(
                [shared] {
                    ++shared->running;
                    WaitUntil([&] { return shared->release.load(); }, 60s);
                    ++shared->finished;
                },
                kRelayStackBytes));
        }
        EXPECT_TRUE(WaitUntil([&] { return shared->running == kBodies; }, 20s))
            << shared->running << " of " << kBodies << " bodies ran together";
        shared->release = true;
        ASSERT_TRUE(WaitUntil([&] { return shared->finished == kBodies; }, 60s));
    }
}

// How many bodies the current thread has run; a new thread starts at 0.
thread_local int bodiesOnThisThread = 0;

// A body started while a finished thread waits for work runs on that thread, so the same thread
// counts every body. A new thread for each body would count 1 each time.
TEST(ThreadsTest, AFinishedThreadTakesTheNextBodyOfItsStackSize) {
    // A stack size of this test's own: no thread of another test can take its bodies.
    constexpr std::size_t kStackBytes = 3 * 64 * 1024;
    auto counts = std::make_shared<std::vector<int>>();
    auto mutex = std::make_shared<std::mutex>();
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(StartDetachedThread(
            [counts, mutex] {
                int count = ++bodiesOnThisThread;
                std::lock_guard lock(*mutex);
                counts->push_back(count);
            },
            kStackBytes));
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::lock_guard lock(*mutex);
                return counts->size() == i + 1 && IdleThreads(kStackBytes) == 1;
            },
            10s))
            << "body " << i << ": no thread waits for the next body";
    }
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*counts, (std::vector<int>{1, 2, 3, 4, 5}));
}

}  // namespace
