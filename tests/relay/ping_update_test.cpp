// Connect-time blending and the automatic sort.
#include "relay/ping_update.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <utility>
#include <vector>

#include "state/clock.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"

namespace {

class FakeClock : public Clock {
public:
    // The tests set this by hand, so every clock reading is the value they chose.
    uint32_t now = 0;
    uint32_t NowMs() override { return now; }
};

// A record that answers, at the given endpoint, with the given ping; Clear() first so the fields
// not set here start from the same values each time.
ProxyRecord Responding(uint32_t address, int32_t port, int32_t pingMs) {
    ProxyRecord record;
    record.Clear();
    record.address = address;
    record.port = port;
    record.responding = 1;
    record.pingMs = pingMs;
    return record;
}

// Copies every record's ping while holding ProxyListLock, so the list cannot change between
// Count() and At().
std::vector<int32_t> Pings() {
    ProxyListLock lock;
    std::vector<int32_t> pings;
    for (int32_t i = 0; i < ProxyList::Count(); ++i) {
        pings.push_back(ProxyList::At(i).pingMs);
    }
    return pings;
}

class PingUpdateTest : public testing::Test {
protected:
    void SetUp() override { SetClock(&clock_); }
    // Puts back the global clock, AutoSort and the shared proxy list, so that one test's state
    // does not leak into the next.
    void TearDown() override {
        SetClock(nullptr);
        AutoSort = 1;
        ProxyListLock lock;
        ProxyList::Clear();
    }
    FakeClock clock_;
};

TEST(BlendPingTest, MovesATenthOfTheWay) {
    struct Case {
        int32_t old, sample, blended;
    };
    // Each result is (9 × old + sample) / 10; for example, 100 and 200 give (900 + 200) / 10 =
    // 110.
    const Case cases[] = {
        {100, 200, 110},
        {99999, 50, 90004},
        {0, 120, 12},
        {150, kFailedConnectMs, 10134},
        {-15, 0, -13},  // truncates toward zero
        // A hand-edited huge time does not wrap into a negative one.
        {INT_MAX, 50, 1932735287},
    };
    // For INT_MAX, (9 × 2147483647 + 50) / 10 = 1932735287, which is only right if the sum is
    // worked out in a type wider than int32_t.
    for (const Case& c : cases) {
        EXPECT_EQ(BlendPing(c.old, c.sample), c.blended) << c.old << " + " << c.sample;
    }
}

TEST(AutoSortTimerTest, DueMoreThanFiveSecondsAfterTheFirstConnectOrTheLastSort) {
    struct Case {
        uint32_t start;
        std::vector<uint32_t> connects;  // after start
        std::vector<bool> due;
    };
    // The first Due call starts the count and each due call restarts it. With a start of 0, 5000
    // is not past five seconds but 5001 is; 10001 is then exactly 5000 after that and not due,
    // while 10002 is. From 0xFFFFF000, the unsigned difference still gives 6000.
    const Case cases[] = {
        {0, {0, 3000, 6000}, {false, false, true}},
        {0, {0, 5000, 5001, 10001, 10002}, {false, false, true, false, true}},
        {0xFFFFF000u, {0, 3000, 6000}, {false, false, true}},  // across the clock's wrap
    };
    for (const Case& c : cases) {
        AutoSortTimer timer;
        for (std::size_t i = 0; i < c.connects.size(); ++i) {
            EXPECT_EQ(timer.Due(c.start + c.connects[i]), c.due[i]) << "connect " << i << " from " << c.start;
        }
    }
}

// Index 1 blends to 110 and its twin at index 2 stays at 100, so the search stops at the first
// match.
TEST_F(PingUpdateTest, OnlyTheFirstMatchingRecordChanges) {
    AutoSort = 0;
    const uint32_t a = Loopback("127.0.0.2");
    InstallProxyList({Responding(a, 80, 300), Responding(a, 8080, 100), Responding(a, 8080, 100)});
    UpdatePing(a, 8080, 200);
    UpdatePing(Loopback("127.0.0.3"), 8080, 200);  // no match, no change
    EXPECT_EQ(Pings(), (std::vector<int32_t>{300, 110, 100}));
}

TEST_F(PingUpdateTest, TheUpdateFollowsItsEndpointThroughListChanges) {
    AutoSort = 0;
    const uint32_t a = Loopback("127.0.0.2");
    struct Case {
        const char* what;
        std::function<void(ProxyRecord*)> change;
        std::vector<int32_t> pings;  // after one update of (a, 2) before the change and one after
    };
    // After the first update, record 1 holds 110. A swap then puts it at index 0, where (990 +
    // 200) / 10 = 119. Every case shows that each UpdatePing looks the endpoint up again rather
    // than reusing an index.
    const Case cases[] = {
        {"records change places", [](ProxyRecord* r) { std::swap(r[0], r[1]); }, {119, 100, 100}},
        {"the endpoint moves to another record",
         [](ProxyRecord* r) {
             r[1].port = 9;
             r[2].port = 2;
         },
         {100, 110, 110}},
        {"a record ahead takes the same endpoint", [](ProxyRecord* r) { r[0].port = 2; }, {110, 110, 100}},
        {"the endpoint leaves the list",
         [](ProxyRecord* r) { r[1].address = Loopback("127.0.0.3"); },
         {100, 110, 100}},
    };
    for (const Case& c : cases) {
        InstallProxyList({Responding(a, 1, 100), Responding(a, 2, 100), Responding(a, 3, 100)});
        UpdatePing(a, 2, 200);
        {
            ProxyListLock lock;
            c.change(ProxyList::Records());
        }
        UpdatePing(a, 2, 200);
        EXPECT_EQ(Pings(), c.pings) << c.what;
    }

    // A longer list in place of the old one.
    std::vector<ProxyRecord> longer;
    // Port 2 sits at index 40 of 41 records, past the three-record length of the list before it.
    for (int32_t port = 100; port < 140; ++port) {
        longer.push_back(Responding(a, port, 100));
    }
    longer.push_back(Responding(a, 2, 100));
    InstallProxyList(longer);
    UpdatePing(a, 2, 200);
    EXPECT_EQ(Pings().back(), 110) << "the list is replaced by a longer one";
    EXPECT_EQ(Pings().front(), 100) << "the list is replaced by a longer one";
}

// Blending 5000 with a sample of 5000 leaves 5000, so the only thing that changes the order is a
// sort to ascending ping.
TEST_F(PingUpdateTest, AutomaticSortComesAtTheFirstConnectMoreThanFiveSecondsIn) {
    AutoSort = 1;
    const uint32_t a = Loopback("127.0.0.2");
    // Each connect blends into the record at index 0, which then should sort behind the other;
    // whether it did shows whether the list was sorted at that connect.
    clock_.now = 1000;
    InstallProxyList({Responding(a, 1, 5000), Responding(a, 2, 100)});
    UpdatePing(a, 1, 5000);
    EXPECT_EQ(Pings(), (std::vector<int32_t>{5000, 100})) << "no sort at 0 s";
    clock_.now = 4000;
    UpdatePing(a, 1, 5000);
    EXPECT_EQ(Pings(), (std::vector<int32_t>{5000, 100})) << "no sort at 3 s";
    // At 6000 ms after the first connect, which came at 1000, the timer is due.
    clock_.now = 7000;
    UpdatePing(a, 1, 5000);
    EXPECT_EQ(Pings(), (std::vector<int32_t>{100, 5000})) << "sorted at 6 s";
}

}  // namespace
