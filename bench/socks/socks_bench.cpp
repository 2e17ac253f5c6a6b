// The SOCKS benchmark: the same load through tessel with microsocks as its SOCKS5 upstream (the
// browser's side speaks CONNECT to tessel) and through microsocks alone (the client speaks SOCKS5
// itself), in one run on loopback, with the benchmark's load server as the target. Prints every
// figure, the ratios tessel/microsocks round by round, and a one-line summary last.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load_client.h"
#include "load_server.h"
#include "peers.h"
#include "state/proxy_kinds.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

// Throughput figures are in MiB/s, and the bulk size is 1024 of these (1 GiB).
constexpr uint64_t kMiB = 1 << 20;
// Through tessel a tunnel is open only on exactly these 39 bytes; sizeof minus 1 leaves out the
// terminating null.
constexpr char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";

enum class Via { Tessel, Microsocks };

// The name labels printed rows, `via` picks the handshake in Open, and `port` is where Open
// connects.
struct Target {
    const char* name;
    Via via;
    int port;
    int pid;
};

// recv may return fewer bytes than asked, so it loops. A close (0) or an error (-1) returns false,
// and whatever part was already read is lost.
bool ReceiveExactly(int fd, char* buffer, std::size_t length) {
    while (length > 0) {
        const ssize_t got = recv(fd, buffer, length, 0);
        if (got <= 0) {
            return false;
        }
        buffer += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// A connection to the load server through the target, ready for the load command; -1 on failure.
// Through tessel: CONNECT and its 200. Through microsocks: the SOCKS5 greeting and CONNECT.
int Open(const Target& target, int serverPort) {
    const int fd = ConnectLoopback(target.port);
    if (fd < 0) {
        return -1;
    }
    bool open = false;
    if (target.via == Via::Tessel) {
        // A CONNECT to the load server on loopback with no header lines.
        const std::string request = "CONNECT 127.0.0.1:" + std::to_string(serverPort) + " HTTP/1.1\r\n\r\n";
        // Sized to the expected reply, so any other status or any header line fails the memcmp.
        char reply[sizeof kEstablished - 1];
        open = SendAll(fd, request.data(), request.size()) && ReceiveExactly(fd, reply, sizeof reply) &&
               std::memcmp(reply, kEstablished, sizeof reply) == 0;
    } else {
        // SOCKS5 greeting: version 5, one method offered, method 0 (no authentication).
        const unsigned char greeting[] = {5, 1, 0};
        const unsigned char connect[] = {5,
                                         1,
                                         0,
                                         1,
                                         127,
                                         0,
                                         0,
                                         1,
                                         static_cast<unsigned char>(serverPort >> 8),
                                         static_cast<unsigned char>(serverPort & 0xFF)};
        // The server's choice of method; byte 1 must be 0, the no-authentication method offered.
        char method[2];
        // Ten bytes is a SOCKS5 reply carrying an IPv4 address; byte 1 is the status, 0 for
        // success.
        char reply[10];
        open = SendAll(fd, greeting, sizeof greeting) && ReceiveExactly(fd, method, sizeof method) &&
               method[1] == 0 && SendAll(fd, connect, sizeof connect) &&
               ReceiveExactly(fd, reply, sizeof reply) && reply[1] == 0;
    }
    if (!open) {
        close(fd);
        return -1;
    }
    return fd;
}

// One connection downloading `bytes`, timed from the command (the tunnel is open by then).
Figure Bulk(const Target& target, int serverPort, uint64_t bytes) {
    // value is MiB/s; complete and problem report whether every byte arrived.
    Figure figure;
    const int fd = Open(target, serverPort);
    if (fd < 0) {
        figure.problem = "no tunnel";
        return figure;
    }
    // A 1 MiB buffer that ReadToEnd reuses for the whole download.
    auto buffer = std::make_unique<char[]>(1 << 20);
    // One command byte, then the byte count copied in this host's byte order: 9 bytes in all.
    char command[9] = {kDownload};
    std::memcpy(command + 1, &bytes, sizeof bytes);
    // The clock starts after the handshake, so tunnel setup is not counted in the throughput.
    const Clock::time_point start = Clock::now();
    const int64_t got = SendAll(fd, command, sizeof command) ? ReadToEnd(fd, buffer.get(), 1 << 20) : -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    // 1 GiB in 2 s gives 1024 / 2 = 512 MiB/s. The figure uses the bytes asked for, even when
    // fewer arrived.
    figure.value = static_cast<double>(bytes) / seconds / kMiB;
    // got is -1 when the command could not be sent, so that case is also incomplete.
    figure.complete = got == static_cast<int64_t>(bytes);
    if (!figure.complete) {
        figure.problem = "received " + std::to_string(got) + " of " + std::to_string(bytes) + " bytes";
    }
    return figure;
}

// `total` short exchanges, each on a tunnel of its own, `parallel` at a time: tunnels per second.
Figure Rate(const Target& target, int serverPort, int total, int parallel) {
    // The threads share one atomic ticket counter; each value from 0 to total − 1 goes to exactly
    // one thread, so exactly `total` exchanges are tried in all.
    Problems problems;
    std::atomic<int> next{0};
    auto body = [&] {
        // A full kExchangeBytes request whose first byte is the exchange command; the answer must
        // be exactly as long.
        char request[kExchangeBytes];
        std::memset(request, 'x', sizeof request);
        request[0] = kExchange;
        char reply[4096];
        while (next++ < total) {
            const int fd = Open(target, serverPort);
            if (fd < 0) {
                problems.Add("no tunnel");
                // A failed tunnel still uses up its ticket and is noted as a problem.
                continue;
            }
            const int64_t got =
                SendAll(fd, request, sizeof request) ? ReadToEnd(fd, reply, sizeof reply) : -1;
            close(fd);
            if (got != static_cast<int64_t>(kExchangeBytes)) {
                problems.Add("answer of " + std::to_string(got) + " bytes");
            }
        }
    };
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < parallel; ++i) {
        threads.emplace_back(body);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Figure figure;
    // Exchanges tried, failed ones included, divided by the wall time from first thread start to
    // last join.
    figure.value = total / std::chrono::duration<double>(Clock::now() - start).count();
    problems.Finish(figure);
    return figure;
}

// Takes a copy, so sorting leaves the caller's order alone; {3, 1, 2, 4} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Cleared by Measure when any round is incomplete; main reads it for the summary and the exit
// status.
bool allComplete = true;

// Rounds of both targets in turn; the median of each and of the round-by-round ratio.
double Measure(const char* what, const char* unit, const std::vector<Target>& targets, int rounds,
               const std::function<Figure(const Target&)>& measure) {
    // values[i] holds target i's figure from every round, in round order.
    std::vector<std::vector<double>> values(targets.size());
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> figures;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Figure figure = measure(targets[i]);
            if (!figure.complete) {
                std::printf("  %s round %d INCOMPLETE: %s\n", targets[i].name, round + 1,
                            figure.problem.c_str());
                allComplete = false;
            }
            values[i].push_back(figure.value);
            figures.push_back(figure.value);
        }
        // The ratio takes targets[0] over targets[1], so main must list tessel first; a zero
        // microsocks figure gives a ratio of 0.
        ratios.push_back(figures[1] > 0 ? figures[0] / figures[1] : 0);
    }
    std::printf("%s (median of %d rounds)\n", what, rounds);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::printf("  %-28s %10.1f %s  rounds:", targets[i].name, Median(values[i]), unit);
        for (double value : values[i]) {
            std::printf(" %.1f", value);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    // The median of the per-round ratios, not the ratio of the medians: ratios of 0.7, 0.9 and 1.0
    // give 0.9.
    return Median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
    std::string tessel = TESSEL_PROGRAM;
    std::string microsocks = "/usr/bin/microsocks";
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tessel") == 0 && i + 1 < argc) {
            tessel = argv[++i];
        } else if (std::strcmp(argv[i], "--microsocks") == 0 && i + 1 < argc) {
            microsocks = argv[++i];
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // Rounds are at least 1, so every median has a value to take.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: socks_bench [--tessel PATH] [--microsocks PATH] [--rounds N]\n");
            return 2;
        }
    }
    // The load server starts first; both targets tunnel to its port.
    LoadServer server;
    Peer socks = Peer::Microsocks(microsocks);
    if (!socks.problem().empty()) {
        std::fprintf(stderr, "socks_bench: %s\n", socks.problem().c_str());
        return 1;
    }
    TesselSetup setup{{{"127.0.0.1", socks.port()}}, "", 0};
    // Marks microsocks' address as a SOCKS5 proxy, so tessel speaks SOCKS5 to it.
    setup.kinds = EncodeKindEntries({KindEntry{"127.0.0.1", socks.port(), ProxyAccess{ProxyKind::Socks5}}});
    Peer relay = Peer::Tessel(tessel, setup);
    if (!relay.problem().empty()) {
        std::fprintf(stderr, "socks_bench: %s\n", relay.problem().c_str());
        return 1;
    }
    const int serverPort = server.port();
    // The order matters: Measure's ratios divide the first target's figure by the second's.
    const std::vector<Target> targets = {{"tessel -> microsocks", Via::Tessel, relay.port(), relay.pid()},
                                         {"microsocks alone", Via::Microsocks, socks.port(), socks.pid()}};
    std::printf("SOCKS benchmark on %ld cores: %d rounds, load server on 127.0.0.1:%d\n",
                sysconf(_SC_NPROCESSORS_ONLN), rounds, serverPort);

    // Each round downloads 1 GiB through each target in turn.
    const double bulk = Measure("bulk throughput, 1 tunnel, 1 GiB", "MiB/s", targets, rounds,
                                [&](const Target& t) { return Bulk(t, serverPort, 1024 * kMiB); });
    const double rate = Measure("tunnel rate, 5000 exchanges, 16 at once", "/s", targets, rounds,
                                [&](const Target& t) { return Rate(t, serverPort, 5000, 16); });
    // The bulk target needs tessel at 80 % or more of microsocks alone; the rate target needs 60 %
    // or more.
    const bool bulkMet = bulk >= 0.8;
    const bool rateMet = rate >= 0.6;
    std::printf("ratios tessel/microsocks (median of the rounds' ratios):\n");
    std::printf("  bulk %8.2f  target >= 0.8: %s\n", bulk, bulkMet ? "met" : "MISSED");
    std::printf("  rate %8.2f  target >= 0.6: %s\n", rate, rateMet ? "met" : "MISSED");
    std::printf("summary: bulk %.2fx microsocks | rate %.2fx microsocks | %s%s\n", bulk, rate,
                bulkMet && rateMet ? "all targets met" : "targets missed",
                allComplete ? "" : " | SOME BYTE COUNTS WRONG");
    // Exit status 0 only when both ratios meet their targets and every round was complete.
    return bulkMet && rateMet && allComplete ? 0 : 1;
}
