// The soak run's upstream: the proxies of tessel's list, one listener each on its own loopback
// address (127.0.0.2, 127.0.0.3 ...), all served by one epoll thread. It checks every byte the
// client sends, answers with the connection's own stream, and now and then misbehaves on purpose:
// it resets a connection at accept or mid-transfer, stalls one past the relay's idle limit, and
// closes the last proxy's port for a moment now and then. Each fault is written into the
// connection's record before it happens, so that the client can tell it from a fault of the relay.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ledger.h"

namespace soak {

struct UpstreamPlan {
    int proxies = 4;
    double resetAtAccept = 0.01;
    double shortReset = 0.01;  // of short exchanges, reset while answering
    double shortStall = 0.01;  // of short exchanges, stalled while answering
    double bulkReset = 0.03;
    double bulkStall = 0.03;
    double idleResetPerKeepalive = 1.0 / 4000;
    int flapEveryMs = 15000;  // the last proxy's port is closed this often ...
    int flapClosedMs = 250;   // ... for this long
};

struct Endpoint {
    std::string ip;
    int port = 0;
};

class FaultyUpstream {
public:
    FaultyUpstream(const UpstreamPlan& plan, Ledger& ledger, Tally& tally);
    ~FaultyUpstream();
    FaultyUpstream(const FaultyUpstream&) = delete;
    FaultyUpstream& operator=(const FaultyUpstream&) = delete;

    // Empty when every listener is up.
    const std::string& problem() const { return problem_; }
    const std::vector<Endpoint>& endpoints() const { return endpoints_; }
    // Connections it holds now.
    int Open() const { return open_; }

private:
    struct Link;
    class Loop;

    UpstreamPlan plan_;
    Ledger& ledger_;
    Tally& tally_;
    std::vector<Endpoint> endpoints_;
    std::string problem_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    std::thread thread_;
};

}  // namespace soak
