// Detached threads: every start runs at once, and finished threads are reused.
#include "state/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "support/net_helpers.h"

namespace {

using namespace std::chrono_literals;

// A start never waits behind busy threads: twenty bodies that each wait for all the others can
// only finish when all twenty run at the same time.
TEST(ThreadsTest, EveryStartRunsAtOnceEvenWhenAllThreadsAreBusy) {
    constexpr int kBodies = 20;
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    for (int round = 0; round < 2; ++round) {  // the second round runs on reused threads
        running = 0;
        finished = 0;
        for (int i = 0; i < kBodies; ++i) {
            ASSERT_TRUE(StartDetachedThread(
                [&] {
                    ++running;
                    WaitUntil([&] { return running == kBodies; }, 5s);
                    ++finished;
                },
                kRelayStackBytes));
        }
        ASSERT_TRUE(WaitUntil([&] { return finished == kBodies; }, 10s)) << "round " << round;
        EXPECT_EQ(running, kBodies);
    }
}

TEST(ThreadsTest, AFinishedThreadTakesTheNextBodyOfItsStackSize) {
    std::mutex mutex;
    std::set<std::thread::id> seen;
    std::atomic<int> done{0};
    auto body = [&] {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
        ++done;
    };
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(StartDetachedThread(body, kWorkerStackBytes));
        ASSERT_TRUE(WaitUntil([&] { return done == i + 1; }, 5s));
        std::this_thread::sleep_for(5ms);  // lets the thread get back to waiting for work
    }
    std::lock_guard lock(mutex);
    EXPECT_LT(seen.size(), 10u);
}

}  // namespace
