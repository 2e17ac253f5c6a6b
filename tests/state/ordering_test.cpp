// The order of the proxy list.
#include "state/ordering.h"

#include <gtest/gtest.h>

#include <vector>

#include "state/flags.h"
#include "state/proxy_list.h"

namespace {

struct Entry {
    bool responding;
    int32_t ping;
};

void SetList(const std::vector<Entry>& entries) {
    ProxyListLock lock;
    ProxyRecord* array = ProxyList::Allocate(static_cast<int32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        array[i].responding = entries[i].responding;
        array[i].pingMs = entries[i].ping;
        array[i].port = static_cast<int32_t>(i);  // remembers where the record came from
    }
}

std::vector<Entry> CurrentList() {
    ProxyListLock lock;
    std::vector<Entry> entries;
    for (int32_t i = 0; i < ProxyList::Count(); ++i) {
        entries.push_back({ProxyList::At(i).responding != 0, ProxyList::At(i).pingMs});
    }
    return entries;
}

bool operator==(const Entry& a, const Entry& b) { return a.responding == b.responding && a.ping == b.ping; }

TEST(OrderingTest, ProxyBeforeTable) {
    struct Case {
        Entry a, b;
        bool before;
    };
    const Case cases[] = {
        {{true, 300}, {false, 50}, true},   {{false, 50}, {true, 300}, false}, {{true, 120}, {true, 300}, true},
        {{true, 300}, {true, 120}, false},  {{false, 1}, {false, 2}, true},    {{true, 5}, {true, 5}, false},
        {{true, -3}, {true, 0}, true},      {{true, 99999}, {false, 0}, true},
    };
    for (const Case& c : cases) {
        ProxyRecord a, b;
        a.Clear();
        b.Clear();
        a.responding = c.a.responding;
        a.pingMs = c.a.ping;
        b.responding = c.b.responding;
        b.pingMs = c.b.ping;
        EXPECT_EQ(ProxyBefore(a, b), c.before) << c.a.responding << "/" << c.a.ping << " vs " << c.b.responding
                                               << "/" << c.b.ping;
    }
    // Any non-zero byte counts as responding.
    ProxyRecord odd, slow;
    odd.Clear();
    slow.Clear();
    odd.responding = 7;
    odd.pingMs = 900;
    slow.responding = 1;
    slow.pingMs = 100;
    EXPECT_FALSE(ProxyBefore(odd, slow));
    EXPECT_TRUE(ProxyBefore(slow, odd));
}

TEST(OrderingTest, SortPutsRespondingFastestFirst) {
    SetList({{false, 50}, {true, 300}, {true, 120}});
    SortProxyList();
    EXPECT_EQ(CurrentList(), (std::vector<Entry>{{true, 120}, {true, 300}, {false, 50}}));

    SetList({{false, 7}, {true, 99999}, {true, 10}, {false, 3}, {true, 500}});
    SortProxyList();
    EXPECT_EQ(CurrentList(), (std::vector<Entry>{{true, 10}, {true, 500}, {true, 99999}, {false, 3}, {false, 7}}));

    for (std::vector<Entry> trivial : {std::vector<Entry>{}, std::vector<Entry>{{false, 9}}}) {
        SetList(trivial);
        SortProxyList();
        EXPECT_EQ(CurrentList(), trivial);
    }
}

TEST(OrderingTest, NoSortWhileTheListPageIsOpen) {
    SetList({{false, 50}, {true, 300}});
    listPageOpen = true;
    SortProxyList();
    listPageOpen = false;
    EXPECT_EQ(CurrentList(), (std::vector<Entry>{{false, 50}, {true, 300}}));
    SortProxyList();
    EXPECT_EQ(CurrentList(), (std::vector<Entry>{{true, 300}, {false, 50}}));
    SetList({});
}

}  // namespace
