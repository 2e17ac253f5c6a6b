// The proxy list store: clamped access, replacement, eligibility and in-use counting.
#include "state/proxy_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace {

ProxyRecord Record(const char* host, uint32_t address, int32_t port) {
    ProxyRecord record;
    record.Clear();
    CopyField(record.host, host);
    record.address = address;
    record.port = port;
    return record;
}

class ProxyListTest : public testing::Test {
protected:
    void TearDown() override {
        ProxyListLock lock;
        ProxyList::Clear();
    }
};

TEST_F(ProxyListTest, AtClampsTheIndexIntoTheList) {
    InstallProxyList({Record("a", 1, 1), Record("b", 2, 2), Record("c", 3, 3)});
    ProxyListLock lock;
    struct Case {
        int32_t index;
        const char* host;
    };
    for (Case c : {Case{-5, "a"}, Case{0, "a"}, Case{1, "b"}, Case{2, "c"}, Case{3, "c"}, Case{7, "c"}}) {
        EXPECT_STREQ(ProxyList::At(c.index).host, c.host) << c.index;
    }
}

TEST_F(ProxyListTest, AllocateHandsBackThePreviousArrayAndClearsTheNewOne) {
    InstallProxyList({Record("a", 1, 1), Record("b", 2, 2)});
    ProxyListLock lock;
    std::unique_ptr<ProxyRecord[]> previous;
    ProxyRecord* fresh = ProxyList::Allocate(3, previous);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(ProxyList::Count(), 3);
    EXPECT_STREQ(previous[1].host, "b");
    EXPECT_EQ(fresh[2].host[0], '\0');
    EXPECT_EQ(fresh[2].enabled, 0);

    ProxyList::Allocate(0);
    EXPECT_EQ(ProxyList::Count(), 0);
    EXPECT_EQ(ProxyList::Records(), nullptr);
}

TEST_F(ProxyListTest, EligibilityFollowsFlagsAndConnectSelection) {
    struct Case {
        bool responding, enabled, anonymous;
        int selection;
        bool eligible;
    };
    const Case cases[] = {
        {true, true, true, 0, true},   {true, true, true, 1, false},    {true, true, true, 2, true},
        {true, true, true, 7, true},   {true, true, false, 0, false},   {true, true, false, 1, true},
        {true, true, false, 2, true},  {true, true, false, -1, false},  {true, false, true, 2, false},
        {false, true, true, 2, false}, {false, false, false, 1, false},
    };
    for (const Case& c : cases) {
        ProxyRecord record = Record("p", 1, 1);
        record.responding = c.responding;
        record.enabled = c.enabled;
        record.anonymous = c.anonymous;
        ConnectSelection = c.selection;
        EXPECT_EQ(IsEligible(record), c.eligible)
            << "responding " << c.responding << " enabled " << c.enabled << " anonymous " << c.anonymous
            << " selection " << c.selection;
    }
    ConnectSelection = 0;
}

int32_t InUseOf(int index) {
    ProxyListLock lock;
    return ProxyList::At(index).inUse;
}

TEST_F(ProxyListTest, GuardCountsOnTheFirstMatchingRecordOnly) {
    InstallProxyList(
        {Record("other", 9, 80), Record("first", 7, 3128), Record("twin", 7, 3128), Record("port", 7, 8080)});
    {
        InUseGuard guard(7, 3128);
        EXPECT_EQ(InUseOf(1), 1);
        EXPECT_EQ(InUseOf(2), 0);
        EXPECT_EQ(InUseOf(3), 0);
    }
    EXPECT_EQ(InUseOf(1), 0);
    {
        InUseGuard nobody(7, 1);  // no record has this endpoint
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(InUseOf(i), 0);
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(InUseOf(i), 0);
    }
}

TEST_F(ProxyListTest, GuardReleaseSearchesAgainAfterTheListChanged) {
    InstallProxyList({Record("a", 1, 10), Record("b", 2, 20)});
    {
        InUseGuard guard(2, 20);
        EXPECT_EQ(InUseOf(1), 1);
        // The record is deleted while the connection is open; another takes its endpoint later.
        InstallProxyList({Record("a", 1, 10), Record("c", 3, 30), Record("b again", 2, 20)});
    }
    EXPECT_EQ(InUseOf(0), 0);
    EXPECT_EQ(InUseOf(1), 0);
    EXPECT_EQ(InUseOf(2), -1);

    InstallProxyList({Record("a", 1, 10)});
    {
        InUseGuard guard(1, 10);
        InstallProxyList({Record("z", 5, 50)});
    }
    EXPECT_EQ(InUseOf(0), 0);
}

TEST_F(ProxyListTest, GuardsFromManyThreadsBalance) {
    InstallProxyList({Record("a", Loopback("127.0.0.2"), 3128)});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                InUseGuard guard(Loopback("127.0.0.2"), 3128);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(InUseOf(0), 0);
}

// One thread takes the lock twice and gives it back once: it still holds it, so another thread
// that wants it sleeps in Lock and gets it only after the last Unlock. The holder is a thread of
// its own so that a lock that is not re-entrant fails the test instead of hanging it.
TEST(ProxyListLockTest, IsReentrantAndHeldUntilTheLastUnlock) {
    using namespace std::chrono_literals;
    std::atomic<bool> heldOnce{false};
    std::atomic<bool> releaseLast{false};
    std::atomic<bool> holderDone{false};
    std::thread holder([&] {
        ProxyList::Lock();
        ProxyList::Lock();
        ProxyList::Unlock();
        heldOnce = true;
        WaitUntil([&] { return releaseLast.load(); }, 60s);
        ProxyList::Unlock();
        holderDone = true;
    });
    if (!WaitUntil([&] { return heldOnce.load(); }, 10s)) {
        holder.detach();
        FAIL() << "a thread that holds the lock cannot take it again";
    }

    std::atomic<pid_t> contender{0};
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        contender = gettid();
        ProxyList::Lock();
        acquired = true;
        ProxyList::Unlock();
    });
    // Either the other thread got the lock, which is the fault, or it sleeps waiting for it.
    EXPECT_TRUE(
        WaitUntil([&] { return acquired || (contender != 0 && ThreadState(contender) == 'S'); }, 10s));
    EXPECT_FALSE(acquired) << "another thread took the lock while it was still held once";
    releaseLast = true;
    EXPECT_TRUE(WaitUntil([&] { return acquired.load(); }, 10s));
    other.join();
    holder.join();
    EXPECT_TRUE(holderDone);
}

}  // namespace
