// The soak run's browser side: one epoll thread that holds the idle connections open through the
// relay (each sends a one-byte keep-alive, well inside the idle limit, which the upstream answers),
// keeps the bulk connections moving paced data both ways, starts a short exchange every few
// milliseconds, checks every byte that arrives and sorts every connection that ends early by
// what the upstream did to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "ledger.h"

namespace soak {

struct LoadPlan {
    int relayPort = 0;
    int idle = 2000;
    int bulk = 64;
    double bulkMiBPerSecond = 32;  // all bulk connections together, each direction
    uint64_t bulkMinBytes = 1 << 20;
    uint64_t bulkMaxBytes = 32 << 20;
    int shortEveryMs = 5;
    int idleLimitMs = 5000;  // the relay's; keep-alives go at 40 % of it
};

// What the load holds at one moment.
struct LoadNow {
    int idle = 0;  // open and answered
    int bulk = 0;
    int shortOpen = 0;
    uint64_t shortSkipped = 0;  // exchanges that fell due while the relay was slow to take others
};

class SoakLoad {
public:
    SoakLoad(const LoadPlan& plan, Ledger& ledger, Tally& tally);  // starts at once
    ~SoakLoad();
    SoakLoad(const SoakLoad&) = delete;
    SoakLoad& operator=(const SoakLoad&) = delete;

    // Starts nothing new, lets the short exchanges and the connections being opened finish (at
    // most the idle limit and half a minute), ends the bulk transfers and closes the idle
    // connections; returns when every connection of the load is closed.
    void Stop();
    LoadNow Now() const;

private:
    class Loop;

    LoadPlan plan_;
    Ledger& ledger_;
    Tally& tally_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> idle_{0};
    std::atomic<int> bulk_{0};
    std::atomic<int> short_{0};
    std::atomic<uint64_t> shortSkipped_{0};
    std::thread thread_;
};

}  // namespace soak
