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
    std::vector<Figure> figures;  // direct, tessel, haproxy
};

bool allComplete = true;

void Print(const Row& row, const std::vector<Target>& targets) {
    std::printf("%-44s", row.what.c_str());
    for (std::size_t i = 0; i < row.figures.size(); ++i) {
        std::printf("  %s %9.1f %s", targets[i].name, row.figures[i].value, row.unit.c_str());
        if (!row.figures[i].complete) {
            std::printf(" (INCOMPLETE: %s)", row.figures[i].problem.c_str());
            allComplete = false;
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The best of several rounds, each target measured in turn within a round so that they share
// whatever else the machine is doing.
Row Measure(const std::string& what, const std::string& unit, const std::vector<Target>& targets, int rounds,
            const std::function<Figure(const Target&)>& measure) {
    Row row{what, unit, std::vector<Figure>(targets.size())};
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            Figure figure = measure(targets[i]);
            Figure& best = row.figures[i];
            // A round with a wrong byte count spoils the figure; otherwise the fastest round counts.
            if (round == 0 || !figure.complete || (best.complete && figure.value > best.value)) {
                best = figure;
            }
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

// One measurement on its own, for profiling; prints its figures and no verdict.
bool MeasureOnly(const std::string& only, const std::vector<Target>& all, int rounds,
                 const LoadServer& server) {
    if (only == "bulk") {
        Measure("bulk throughput, 1 connection, 1 GiB", "MiB/s", all, rounds,
                [](const Target& t) { return Throughput(t.port, 1, 1024 * kMiB); });
    } else if (only == "many") {
        Measure("throughput, 64 connections x 64 MiB", "MiB/s", all, rounds,
                [](const Target& t) { return Throughput(t.port, 64, 64 * kMiB); });
    } else if (only == "rate") {
        Measure("connection rate, 20000 exchanges, 16 at once", "/s", all, rounds,
                [](const Target& t) { return ConnectionRate(t.port, 20000, 16); });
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

double Ratio(const Row& row, std::size_t a, std::size_t b) {
    return row.figures[b].value > 0 ? row.figures[a].value / row.figures[b].value : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tessel = TESSEL_PROGRAM;
    std::string haproxy = "/usr/sbin/haproxy";
    int rounds = 2;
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
                         "bulk|many|rate|idle [--target direct|tessel|haproxy]]\n");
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
    std::printf("relay benchmark on %ld cores: best of %d rounds, load server on 127.0.0.1:%d\n",
                sysconf(_SC_NPROCESSORS_ONLN), rounds, server.port());

    if (!only.empty()) {
        std::vector<Target> chosen;
        for (const Target& t : all) {
            if (target.empty() || target == t.name) {
                chosen.push_back(t);
            }
        }
        return MeasureOnly(only, chosen, rounds, server) ? 0 : 2;
    }
    Row bulk = Measure("bulk throughput, 1 connection, 1 GiB", "MiB/s", all, rounds,
                       [](const Target& t) { return Throughput(t.port, 1, 1024 * kMiB); });
    Row many = Measure("throughput, 64 connections x 64 MiB", "MiB/s", all, rounds,
                       [](const Target& t) { return Throughput(t.port, 64, 64 * kMiB); });
    Row rate = Measure("connection rate, 20000 exchanges, 16 at once", "/s", all, rounds,
                       [](const Target& t) { return ConnectionRate(t.port, 20000, 16); });
    Row idle{"RSS per idle connection, 2000 open", "KiB", {}};
    idle.figures.push_back(Figure{0, true, ""});
    for (const Target& target : relays) {
        idle.figures.push_back(IdleMemory(target, server, 2000));
    }
    std::printf("%-44s  tessel %9.1f KiB  haproxy %9.1f KiB\n", idle.what.c_str(), idle.figures[1].value,
                idle.figures[2].value);
    for (std::size_t i = 1; i < idle.figures.size(); ++i) {
        if (!idle.figures[i].complete) {
            std::printf("  %s idle connections INCOMPLETE: %s\n", relays[i - 1].name,
                        idle.figures[i].problem.c_str());
            allComplete = false;
        }
    }

    struct Check {
        const char* what;
        double value;
        double target;
        bool atMost;
    };
    const Check checks[] = {
        {"bulk tessel/haproxy", Ratio(bulk, 1, 2), 1.5, false},
        {"bulk tessel/direct", Ratio(bulk, 1, 0), 0.5, false},
        {"64-connection tessel/haproxy", Ratio(many, 1, 2), 1.2, false},
        {"64-connection tessel/direct", Ratio(many, 1, 0), 0, false},
        {"rate tessel/haproxy", Ratio(rate, 1, 2), 0.8, false},
        {"rate tessel/direct", Ratio(rate, 1, 0), 0, false},
        {"idle KiB per connection", idle.figures[1].value, 64, true},
    };
    std::string missed;
    std::printf("ratios:\n");
    for (const Check& check : checks) {
        bool met = check.atMost ? check.value <= check.target : check.value >= check.target;
        if (check.target > 0) {
            std::printf("  %-30s %8.2f  (target %s %.1f: %s)\n", check.what, check.value,
                        check.atMost ? "<=" : ">=", check.target, met ? "met" : "MISSED");
        } else {
            std::printf("  %-30s %8.2f\n", check.what, check.value);
        }
        if (!met) {
            missed += std::string(missed.empty() ? "" : ", ") + check.what;
        }
    }
    std::printf(
        "summary: bulk %.2fx haproxy %.2fx direct | 64 conns %.2fx haproxy %.2fx direct | rate %.2fx haproxy "
        "| idle %.1f KiB/conn (haproxy %.1f) | %s%s\n",
        Ratio(bulk, 1, 2), Ratio(bulk, 1, 0), Ratio(many, 1, 2), Ratio(many, 1, 0), Ratio(rate, 1, 2),
        idle.figures[1].value, idle.figures[2].value,
        missed.empty() ? "all targets met" : ("missed: " + missed).c_str(),
        allComplete ? "" : " | SOME BYTE COUNTS WRONG");
    return missed.empty() && allComplete ? 0 : 1;
}
