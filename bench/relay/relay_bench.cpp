// The relay benchmark: tessel against HAProxy and against a direct connection, all in one run
// on loopback, with the benchmark's own load server standing in for the upstream proxy. Prints
// every figure, the ratios tessel/HAProxy and tessel/direct, and a one-line summary last.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "load_client.h"
#include "load_server.h"
#include "net/socket.h"
#include "peers.h"

namespace {

using namespace bench;

constexpr uint64_t kMiB = 1 << 20;

struct Target {
    const char* name;
    int port;
    int pid;  // of the relay process; 0 for the direct connection
};

struct Row {
    std::string what;
    std::string unit;
    std::string cpuUnit;                      // what the relay's CPU time is counted per
    std::vector<std::vector<Figure>> rounds;  // per round, one figure per target
};

bool allComplete = true;

// The median of `values` and their spread.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    spread.median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

Spread Column(const Row& row, std::size_t target) {
    std::vector<double> values;
    for (const std::vector<Figure>& round : row.rounds) {
        values.push_back(round[target].value);
    }
    return SpreadOf(values);
}

// Target a over target b, round by round: both were measured in the same round, so the ratio
// is fair even when the machine's load changes between rounds.
Spread Ratio(const Row& row, std::size_t a, std::size_t b) {
    std::vector<double> values;
    for (const std::vector<Figure>& round : row.rounds) {
        values.push_back(round[b].value > 0 ? round[a].value / round[b].value : 0);
    }
    return SpreadOf(values);
}

void Print(const Row& row, const std::vector<Target>& targets) {
    std::printf("%s (median of %zu rounds, low-high)\n", row.what.c_str(), row.rounds.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Spread spread = Column(row, i);
        std::printf("  %-13s %10.1f %-5s (%.1f-%.1f)  rounds:", targets[i].name, spread.median,
                    row.unit.c_str(), spread.low, spread.high);
        std::vector<double> cpu;
        std::vector<double> load;
        for (const std::vector<Figure>& round : row.rounds) {
            std::printf(" %.1f", round[i].value);
            if (!round[i].complete) {
                std::printf(" (INCOMPLETE: %s)", round[i].problem.c_str());
                allComplete = false;
            }
            if (round[i].cpuMicros >= 0) {
                cpu.push_back(round[i].cpuMicros);
            }
            if (round[i].loadMicros >= 0) {
                load.push_back(round[i].loadMicros);
            }
        }
        // CPU time per exchange or MiB (medians): what the machine's other load changes least.
        if (!cpu.empty()) {
            std::printf("  | relay CPU %.1f us/%s", SpreadOf(cpu).median, row.cpuUnit.c_str());
        }
        if (!load.empty()) {
            std::printf("  | client+server CPU %.1f us/%s", SpreadOf(load).median, row.cpuUnit.c_str());
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// Several rounds, each target measured in turn within a round so that they share whatever else
// the machine is doing. `units` is how many exchanges or MiB one measurement moves: a relay's CPU
// time is shown per unit, a figure that the machine's other load hardly changes.
Row Measure(const std::string& what, const std::string& unit, const std::vector<Target>& targets, int rounds,
            const std::function<Figure(const Target&)>& measure, double units = 0,
            const std::string& cpuUnit = "") {
    Row row{what, unit, cpuUnit, {}};
    for (int round = 0; round < rounds; ++round) {
        std::vector<Figure>& figures = row.rounds.emplace_back();
        for (const Target& target : targets) {
            const double cpuBefore = target.pid > 0 ? CpuSeconds(target.pid) : -1;
            const double loadBefore = CpuSeconds(getpid());
            Figure figure = measure(target);
            if (units > 0) {
                figure.loadMicros = (CpuSeconds(getpid()) - loadBefore) * 1e6 / units;
                if (cpuBefore >= 0) {
                    figure.cpuMicros = (CpuSeconds(target.pid) - cpuBefore) * 1e6 / units;
                }
            }
            figures.push_back(figure);
        }
    }
    Print(row, targets);
    return row;
}

// RSS growth per idle connection of a relay process, in KiB.
Figure IdleMemory(const Target& target, const LoadServer& server, int count) {
    Figure figure;
    long before = ResidentKiB(target.pid);
    {
        IdleConnections idle(target.port, count);
        bool reached = false;
        for (int i = 0; i < 3000 && !(reached = server.IdleOpen() >= count); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long after = ResidentKiB(target.pid);
        figure.value = static_cast<double>(after - before) / count;
        figure.complete = reached && idle.opened() == static_cast<std::size_t>(count) && before > 0;
        if (!figure.complete) {
            figure.problem =
                std::to_string(server.IdleOpen()) + " of " + std::to_string(count) + " reached the server";
        }
        std::printf("%-44s  %s RSS %ld KiB before, %ld KiB with %d idle connections\n", "", target.name,
                    before, after, count);
    }
    for (int i = 0; i < 3000 && server.IdleOpen() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return figure;
}

// The connection rate with many proxies listed before the working one, none of which can be
// chosen: the cost of a connection must not grow with them.
void MeasureListSizes(const std::string& tessel, int rounds, const LoadServer& server) {
    const int sizes[] = {10, 10000, 100000};
    std::vector<Peer> peers;
    std::vector<Target> targets;
    std::vector<std::string> names;
    for (int size : sizes) {
        names.push_back(std::to_string(size) + " dead");
    }
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        peers.push_back(Peer::Tessel(tessel, server.port(), sizes[i]));
        if (!peers.back().problem().empty()) {
            std::fprintf(stderr, "relay_bench: %s\n", peers.back().problem().c_str());
            allComplete = false;
            return;
        }
        targets.push_back({names[i].c_str(), peers.back().port(), peers.back().pid()});
    }
    Row rate = Measure(
        "connection rate by proxies listed before the working one, 20000 exchanges", "/s", targets, rounds,
        [](const Target& t) { return ConnectionRate(t.port, 20000, 16); }, 20000, "exchange");
    for (std::size_t i = 1; i < targets.size(); ++i) {
        Spread ratio = Ratio(rate, i, 0);
        std::printf("  %s / %s: %.2f (%.2f-%.2f)%s\n", targets[i].name, targets[0].name, ratio.median,
                    ratio.low, ratio.high, ratio.median >= 0.9 ? "" : "  (target >= 0.90: MISSED)");
    }
}

// One measurement on its own, for profiling; prints its figures and no verdict.
bool MeasureOnly(const std::string& only, const std::vector<Target>& all, int rounds,
                 const LoadServer& server, const std::string& tessel) {
    if (only == "bulk") {
        Measure(
            "bulk throughput, 1 connection, 1 GiB", "MiB/s", all, rounds,
            [](const Target& t) { return Throughput(t.port, 1, 1024 * kMiB); }, 1024, "MiB");
    } else if (only == "many") {
        Measure(
            "throughput, 64 connections x 64 MiB", "MiB/s", all, rounds,
            [](const Target& t) { return Throughput(t.port, 64, 64 * kMiB); }, 64 * 64, "MiB");
    } else if (only == "rate") {
        Measure(
            "connection rate, 20000 exchanges, 16 at once", "/s", all, rounds,
            [](const Target& t) { return ConnectionRate(t.port, 20000, 16); }, 20000, "exchange");
    } else if (only == "listsize") {
        MeasureListSizes(tessel, rounds, server);
    } else if (only == "idle") {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].pid == 0) {
                continue;
            }
            Figure figure = IdleMemory(all[i], server, 2000);
            std::printf("%s: %.1f KiB per idle connection%s\n", all[i].name, figure.value,
                        figure.complete ? "" : " (INCOMPLETE)");
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tessel = TESSEL_PROGRAM;
    std::string haproxy = "/usr/sbin/haproxy";
    int rounds = 5;
    std::string only;    // one measurement: bulk, many, rate or idle
    std::string target;  // with --only: one of direct, tessel, haproxy
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tessel") == 0 && i + 1 < argc) {
            tessel = argv[++i];
        } else if (std::strcmp(argv[i], "--haproxy") == 0 && i + 1 < argc) {
            haproxy = argv[++i];
        } else if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
            target = argv[++i];
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: relay_bench [--tessel PATH] [--haproxy PATH] [--rounds N] [--only "
                         "bulk|many|rate|listsize|idle [--target direct|tessel|haproxy]]\n");
            return 2;
        }
    }
    // Raised here, so that the relays started below inherit it too: 2000 idle connections take
    // two descriptors each in a relay, and their two ends here.
    long descriptors = net::RaiseDescriptorLimit();
    if (descriptors < 9000) {
        std::fprintf(stderr, "relay_bench: needs 9000 open descriptors, the limit is %ld\n", descriptors);
        return 1;
    }

    LoadServer server;
    Peer tesselPeer = Peer::Tessel(tessel, server.port());
    Peer haproxyPeer = Peer::HAProxy(haproxy, server.port(), descriptors);
    for (const Peer* peer : {&tesselPeer, &haproxyPeer}) {
        if (!peer->problem().empty()) {
            std::fprintf(stderr, "relay_bench: %s\n", peer->problem().c_str());
            return 1;
        }
    }
    const std::vector<Target> all = {{"direct", server.port(), 0},
                                     {"tessel", tesselPeer.port(), tesselPeer.pid()},
                                     {"haproxy", haproxyPeer.port(), haproxyPeer.pid()}};
    const std::vector<Target> relays = {all[1], all[2]};
    std::printf("relay benchmark on %ld cores: %d rounds, load server on 127.0.0.1:%d\n",
                sysconf(_SC_NPROCESSORS_ONLN), rounds, server.port());

    if (!only.empty()) {
        std::vector<Target> chosen;
        for (const Target& t : all) {
            if (target.empty() || target == t.name) {
                chosen.push_back(t);
            }
        }
        return MeasureOnly(only, chosen, rounds, server, tessel) ? 0 : 2;
    }
    Row bulk = Measure(
        "bulk throughput, 1 connection, 1 GiB", "MiB/s", all, rounds,
        [](const Target& t) { return Throughput(t.port, 1, 1024 * kMiB); }, 1024, "MiB");
    Row many = Measure(
        "throughput, 64 connections x 64 MiB", "MiB/s", all, rounds,
        [](const Target& t) { return Throughput(t.port, 64, 64 * kMiB); }, 64 * 64, "MiB");
    Row rate = Measure(
        "connection rate, 20000 exchanges, 16 at once", "/s", all, rounds,
        [](const Target& t) { return ConnectionRate(t.port, 20000, 16); }, 20000, "exchange");
    // Memory once: it hardly depends on the machine's load.
    Figure idle[2];
    for (std::size_t i = 0; i < relays.size(); ++i) {
        idle[i] = IdleMemory(relays[i], server, 2000);
        if (!idle[i].complete) {
            std::printf("  %s idle connections INCOMPLETE: %s\n", relays[i].name, idle[i].problem.c_str());
            allComplete = false;
        }
    }
    std::printf("%-44s  tessel %9.1f KiB  haproxy %9.1f KiB\n", "RSS per idle connection, 2000 open",
                idle[0].value, idle[1].value);

    struct Check {
        const char* what;
        Spread value;
        double target;
        bool atMost;
    };
    const Spread idleTessel{idle[0].value, idle[0].value, idle[0].value};
    const Check checks[] = {
        {"bulk tessel/haproxy", Ratio(bulk, 1, 2), 1.6, false},
        {"bulk tessel/direct", Ratio(bulk, 1, 0), 0.5, false},
        {"64-connection tessel/haproxy", Ratio(many, 1, 2), 0, false},
        {"64-connection tessel/direct", Ratio(many, 1, 0), 0.5, false},
        {"rate tessel/haproxy", Ratio(rate, 1, 2), 1.2, false},
        {"rate tessel/direct", Ratio(rate, 1, 0), 0, false},
        {"idle KiB per connection", idleTessel, 64, true},
    };
    std::string missed;
    std::printf("ratios (median of the rounds' ratios, low-high):\n");
    for (const Check& check : checks) {
        const double value = check.value.median;
        bool met = check.atMost ? value <= check.target : value >= check.target;
        std::printf("  %-30s %8.2f  (%.2f-%.2f)", check.what, value, check.value.low, check.value.high);
        if (check.target > 0) {
            std::printf("  target %s %.1f: %s", check.atMost ? "<=" : ">=", check.target,
                        met ? "met" : "MISSED");
            if (!met) {
                missed += std::string(missed.empty() ? "" : ", ") + check.what;
            }
        }
        std::printf("\n");
    }
    std::printf(
        "summary: bulk %.2fx haproxy %.2fx direct | 64 conns %.2fx haproxy %.2fx direct | rate %.2fx haproxy "
        "| idle %.1f KiB/conn (haproxy %.1f) | %s%s\n",
        Ratio(bulk, 1, 2).median, Ratio(bulk, 1, 0).median, Ratio(many, 1, 2).median,
        Ratio(many, 1, 0).median, Ratio(rate, 1, 2).median, idle[0].value, idle[1].value,
        missed.empty() ? "all targets met" : ("missed: " + missed).c_str(),
        allComplete ? "" : " | SOME BYTE COUNTS WRONG");
    return missed.empty() && allComplete ? 0 : 1;
}
