// The soak run: tessel --headless under a long mixed load through a faulty upstream, with its
// memory, descriptors and threads sampled every 10 s, and a verdict once the load has gone: no
// byte corrupted, no failure the upstream did not cause, no descriptor or thread left behind, and
// resident memory back within 10 % of where it started and of where a warm-up wave left it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection_log_tally.h"
#include "faulty_upstream.h"
#include "ledger.h"
#include "net/socket.h"
#include "peers.h"
#include "process_figures.h"
#include "soak_load.h"

namespace {

using namespace soak;
using Clock = std::chrono::steady_clock;

// Passed to tessel as its DropConnectionTimeout and, as 5000 ms, to the load as idleLimitMs, so
// tessel and the load work from one limit.
constexpr int kIdleLimitSeconds = 5;
// Timeline samples on a fixed grid of this period from its own start, so rows land at 10, 20, 30 s
// whatever phase is running.
constexpr auto kSampleEvery = std::chrono::seconds(10);
// Relay threads that end their work wait this long for the next before they end: the wait for the
// relay to let go must outlast it.
constexpr auto kSettleBound = std::chrono::seconds(60);
// The warm-up wave: until every idle connection is open (at most two minutes), then this long.
constexpr auto kWarmUpBound = std::chrono::seconds(120);
// After every idle connection is open, the warm-up load runs this much longer before it is
// stopped.
constexpr auto kWarmUpHeld = std::chrono::seconds(15);

// Defaults give a ten-minute load of LoadPlan's default mix; ParseOptions overrides single fields
// and main fills in the relay's port and idle limit.
struct Options {
    std::string tessel = TESSEL_PROGRAM;
    double seconds = 600;
    LoadPlan load;
};

// One printed row: the relay's process figures, the load's counts and the cumulative tally
// counters at that moment.
struct Sample {
    double seconds = 0;
    const char* phase = "";
    ProcessFigures process;
    LoadNow load;
    uint64_t bytesChecked = 0;
    uint64_t served = 0;
    uint64_t expected = 0;  // failures from deliberate upstream faults
    uint64_t real = 0;      // failures of any other kind
    std::string loadAverage;
};

// The first three fields of /proc/loadavg joined by spaces; if the file cannot be read the strings
// stay empty.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Handshakes that the relay's listening socket dropped because its backlog was full (the socket's
// drop count, as ss shows it); -1 when it cannot be read.
long ListenDrops(int port) {
    // -H drops the heading, -t -l -n select listening TCP sockets with numeric ports, -m adds the
    // socket memory line that carries the drop count; ss's own errors are discarded.
    const std::string command = "ss -Htlnm 'sport = :" + std::to_string(port) + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        text += chunk;
    }
    pclose(pipe);
    // The first ",d" is where the drop count starts: a line ending "...,bl0,d12)" gives
    // atol("12)") = 12, since atol stops at the parenthesis.
    const std::size_t at = text.find(",d");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 2);
}

// What tessel wrote on standard error: its reports of network errors.
std::vector<std::string> TesselMessages(const std::string& folder) {
    // Reads tessel's captured standard error from the file "err" in its folder, one entry per
    // line; a missing file gives an empty list.
    std::ifstream file(folder + "/err");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Total connections served across every kind in the tally.
uint64_t Served(const Tally& tally) {
    uint64_t sum = 0;
    for (const auto& count : tally.served) {
        sum += count;
    }
    return sum;
}

// With load null (before, between or after the loads) the LoadNow counts stay zero; the failure
// counters are split into expected and real by Expected() for each kind.
Sample Take(double seconds, const char* phase, pid_t pid, const SoakLoad* load, const Tally& tally) {
    Sample sample;
    sample.seconds = seconds;
    sample.phase = phase;
    sample.process = ReadProcessFigures(pid);
    if (load != nullptr) {
        sample.load = load->Now();
    }
    sample.bytesChecked = tally.bytesChecked;
    sample.served = Served(tally);
    for (int i = 0; i < kFailureKinds; ++i) {
        (Expected(static_cast<Failure>(i)) ? sample.expected : sample.real) += tally.failures[i];
    }
    sample.loadAverage = LoadAverage();
    return sample;
}

// Declared ahead because Timeline::Record prints each sample as it is taken.
void PrintRow(const Sample& s);

// The samples of the whole run, one every 10 s whatever the phase, and the waits between them.
class Timeline {
public:
    Timeline(pid_t pid, const Tally& tally) : pid_(pid), tally_(tally) {}

    // Seconds since the Timeline was constructed, which is the time column of every row.
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    const std::vector<Sample>& samples() const { return samples_; }

    // Takes a sample now, prints it, and returns the relay's figures.
    ProcessFigures Record(const char* phase, const SoakLoad* load) {
        // The sample is stored before it is printed, so samples() holds every printed row for the
        // plots at the end.
        samples_.push_back(Take(Seconds(), phase, pid_, load, tally_));
        PrintRow(samples_.back());
        return samples_.back().process;
    }

    // Sleeps until `until`, sampling on the way.
    void Wait(Clock::time_point until, const char* phase, const SoakLoad* load) {
        // Sleeps only to the earlier of the next sample time and `until`. With the next sample due
        // at 20 s and `until` at 25 s, it wakes at 20, records, moves the next sample to 30, then
        // sleeps to 25 and returns.
        while (Clock::now() < until) {
            std::this_thread::sleep_until(std::min(next_, until));
            Due(phase, load);
        }
    }

    // After a load: waits (bounded) until the relay is back to the descriptors and threads of
    // `baseline`, polling /proc; returns its figures then.
    ProcessFigures Settle(const ProcessFigures& baseline, const char* phase) {
        // The poll ends at this bound even if the relay never gets back to the baseline; the
        // verdicts then judge whatever figures it reached.
        const Clock::time_point bound = Clock::now() + kSettleBound;
        ProcessFigures now = ReadProcessFigures(pid_);
        while (Clock::now() < bound &&
               !(now.descriptors <= baseline.descriptors && now.threads <= baseline.threads)) {
            // Polls /proc every 250 ms, and Due keeps the 10 s rows going while it waits.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            now = ReadProcessFigures(pid_);
            Due(phase, nullptr);
        }
        // The last figures read, whether or not they reached the baseline.
        return now;
    }

private:
    // next_ advances by one period from its old value rather than from now, which keeps rows on
    // the grid. A wait that overran by more than a period leaves next_ behind, and the next calls
    // record back to back until it catches up.
    void Due(const char* phase, const SoakLoad* load) {
        if (Clock::now() >= next_) {
            Record(phase, load);
            next_ += kSampleEvery;
        }
    }

    const pid_t pid_;
    const Tally& tally_;
    const Clock::time_point start_ = Clock::now();
    // Depends on start_ being declared above next_, so that start_ is set first.
    Clock::time_point next_ = start_ + kSampleEvery;
    std::vector<Sample> samples_;
};

// The column widths match PrintRow's format one for one.
void PrintHeading() {
    std::printf("%7s %-6s %9s %6s %7s  %5s %4s %5s  %10s %9s %8s %6s  %s\n", "t (s)", "phase", "RSS KiB",
                "fds", "threads", "idle", "bulk", "short", "checked MB", "served", "expected", "REAL",
                "load average");
}

void PrintRow(const Sample& s) {
    // Bytes checked are shown in units of 1e6 bytes; served, expected and REAL are cumulative
    // since the first load began.
    std::printf("%7.0f %-6s %9ld %6ld %7ld  %5d %4d %5d  %10.0f %9" PRIu64 " %8" PRIu64 " %6" PRIu64 "  %s\n",
                s.seconds, s.phase, s.process.rssKiB, s.process.descriptors, s.process.threads, s.load.idle,
                s.load.bulk, s.load.shortOpen, s.bytesChecked / 1e6, s.served, s.expected, s.real,
                s.loadAverage.c_str());
    // Flushed on every row so progress shows at once when stdout goes to a file or a pipe.
    std::fflush(stdout);
}

// From 100000 to 108000 KiB gives "100000 -> 108000 KiB (+8.0 %)".
std::string Growth(long from, long to) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld -> %ld KiB (%+.1f %%)", from, to, 100.0 * (to - from) / from);
    return text;
}

// Returns `met` so main can combine the verdicts with &= and still print every one.
bool Verdict(const char* what, bool met, const std::string& figures) {
    std::printf("  %-4s %-52s %s\n", met ? "PASS" : "FAIL", what, figures.c_str());
    return met;
}

// Every flag needs a following value; an unknown flag or a flag in last place returns false. A
// later --minutes or --seconds overrides an earlier one ("--minutes 2.5" gives 150 s), and
// --short-ms is raised to at least 1.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (std::strcmp(argv[i], "--minutes") == 0 && value) {
            options.seconds = std::atof(argv[++i]) * 60;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && value) {
            options.seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--tessel") == 0 && value) {
            options.tessel = argv[++i];
        } else if (std::strcmp(argv[i], "--idle") == 0 && value) {
            options.load.idle = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--bulk") == 0 && value) {
            options.load.bulk = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--bulk-mib") == 0 && value) {
            options.load.bulkMiBPerSecond = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--short-ms") == 0 && value) {
            options.load.shortEveryMs = std::max(1, std::atoi(argv[++i]));
        } else {
            return false;
        }
    }
    // A duration of zero or below, including one atof could not read, is rejected.
    return options.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: soak_bench [--minutes N | --seconds N] [--tessel PATH] [--idle N] [--bulk N] "
                     "[--bulk-mib MiB/s] [--short-ms N]\n");
        // Exit status 2 is for usage; 1 is for a setup failure or a missed target.
        return 2;
    }
    // Each idle connection takes two descriptors here (its browser end and its upstream end); tessel
    // inherits the raised limit and raises its own.
    const long descriptors = net::RaiseDescriptorLimit();
    // With the defaults, 2 × (2000 + 64) + 2000 = 6128 descriptors are needed.
    const long needed = 2L * (options.load.idle + options.load.bulk) + 2000;
    if (descriptors < needed) {
        std::fprintf(stderr, "soak_bench: needs %ld open descriptors, the limit is %ld\n", needed,
                     descriptors);
        return 1;
    }

    Ledger ledger;
    Tally tally;
    // The upstream's fault plan is its default one; the ledger and tally it shares with the loads
    // are where both sides record and check streams and outcomes.
    FaultyUpstream upstream(UpstreamPlan{}, ledger, tally);
    if (!upstream.problem().empty()) {
        std::fprintf(stderr, "soak_bench: %s\n", upstream.problem().c_str());
        return 1;
    }
    bench::TesselSetup setup;
    // Every upstream endpoint becomes one of tessel's proxies.
    for (const Endpoint& endpoint : upstream.endpoints()) {
        setup.proxies.push_back({endpoint.ip, endpoint.port});
    }
    // Stalls are dropped by the relay's idle limit; the connection log accounts for refusals.
    setup.options = "bDropConnectionTimeout=1\nDropConnectionTimeout=" + std::to_string(kIdleLimitSeconds) +
                    "\nConnectionsLog=1\n";
    // The load's keep-alive pacing has to follow the limit just given to tessel: 5000 ms here.
    options.load.idleLimitMs = kIdleLimitSeconds * 1000;
    bench::Peer tessel = bench::Peer::Tessel(options.tessel, setup);
    if (!tessel.problem().empty()) {
        std::fprintf(stderr, "soak_bench: %s\n", tessel.problem().c_str());
        return 1;
    }
    // The load reaches the upstreams only through tessel, on the port tessel reports.
    options.load.relayPort = tessel.port();

    std::printf("soak run of %.0f s on %ld cores (load average %s): tessel pid %d on 127.0.0.1:%d, upstreams",
                options.seconds, sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str(), tessel.pid(),
                tessel.port());
    for (const Endpoint& endpoint : upstream.endpoints()) {
        std::printf(" %s:%d", endpoint.ip.c_str(), endpoint.port);
    }
    std::printf(
        "\n%d idle connections, %d bulk at %.0f MiB/s each way in all, a short exchange every %d ms; "
        "idle limit %d s\n\n",
        options.load.idle, options.load.bulk, options.load.bulkMiBPerSecond, options.load.shortEveryMs,
        kIdleLimitSeconds);

    std::this_thread::sleep_for(std::chrono::seconds(2));
    Timeline timeline(tessel.pid(), tally);
    PrintHeading();
    // The baseline is read with no load; both the descriptor and thread verdicts and Settle
    // compare against it.
    const ProcessFigures baseline = timeline.Record("start", nullptr);

    // A warm-up wave of the same load first: the allocator and the thread library keep some of
    // what a burst of connections freed (free memory in per-thread arenas, cached thread stacks)
    // for the next one. Measured against the level after it, growth over the run shows a leak;
    // measured against the start, it also shows what those caches keep.
    auto load = std::make_unique<SoakLoad>(options.load, ledger, tally);
    // Bounds only the wait for the idle connections to open; the held period follows whether or
    // not they all opened.
    const Clock::time_point warmBound = Clock::now() + kWarmUpBound;
    // Checks every 250 ms whether all planned idle connections are open and answered, while Wait
    // keeps the 10 s rows going.
    while (load->Now().idle < options.load.idle && Clock::now() < warmBound) {
        timeline.Wait(Clock::now() + std::chrono::milliseconds(250), "warm", load.get());
    }
    timeline.Wait(Clock::now() + kWarmUpHeld, "warm", load.get());
    load->Stop();
    // Read before reset, since the SoakLoad and its counter go away with it.
    uint64_t shortSkipped = load->Now().shortSkipped;
    load.reset();
    const double warmUp = timeline.Seconds();
    // Settle's figures are replaced at once by a recorded "warmed" row, so the warm level is a
    // printed sample.
    ProcessFigures warm = timeline.Settle(baseline, "warm");
    const double warmSettled = timeline.Seconds() - warmUp;
    warm = timeline.Record("warmed", nullptr);

    const double loadStart = timeline.Seconds();
    // A fresh load with the same plan, ledger and tally: the tally keeps counting, so the totals
    // and verdicts cover the warm-up wave as well as the main load.
    load = std::make_unique<SoakLoad>(options.load, ledger, tally);
    // options.seconds becomes milliseconds: 600 s gives 600000 ms.
    timeline.Wait(Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000)),
                  "load", load.get());
    // One last row with the load's counts before it stops.
    timeline.Record("load", load.get());
    load->Stop();
    shortSkipped += load->Now().shortSkipped;
    load.reset();
    const double loadEnded = timeline.Seconds();
    // Its figures are not kept: the "end" row just below supplies the values for the verdicts.
    timeline.Settle(baseline, "after");
    const double settled = timeline.Seconds() - loadEnded;
    const ProcessFigures after = timeline.Record("end", nullptr);
    const std::vector<Sample>& samples = timeline.samples();
    // Counted after the relay has settled, so any connection still open here outlived the load.
    const int upstreamLeft = upstream.Open();
    const long listenDrops = ListenDrops(tessel.port());
    const std::vector<std::string> messages = TesselMessages(tessel.folder());

    // Totals.
    std::printf("\n");
    // RSS is plotted in MiB (KiB / 1024); descriptors and threads as counted.
    std::vector<double> rss;
    std::vector<double> fds;
    std::vector<double> threads;
    for (const Sample& sample : samples) {
        rss.push_back(sample.process.rssKiB / 1024.0);
        fds.push_back(sample.process.descriptors);
        threads.push_back(sample.process.threads);
    }
    std::printf("%s\n", AsciiPlot("tessel RSS (MiB)", rss, 8, 64).c_str());
    std::printf("%s\n", AsciiPlot("tessel open descriptors", fds, 8, 64).c_str());
    std::printf("%s\n", AsciiPlot("tessel threads", threads, 8, 64).c_str());

    const ConnectionLogTally log = TallyConnectionLog(tessel.folder() + "/proxy_conn.log");
    uint64_t logConnected = 0;
    uint64_t logFailed = 0;
    int64_t queueResets = 0;  // connects tessel made that the upstream never accepted
    // The connection log is keyed by "ip:port". count() guards each at(), so an endpoint tessel
    // never logged counts 0.
    for (std::size_t i = 0; i < upstream.endpoints().size(); ++i) {
        const std::string name =
            upstream.endpoints()[i].ip + ":" + std::to_string(upstream.endpoints()[i].port);
        const uint64_t connected = log.connected.count(name) ? log.connected.at(name) : 0;
        logConnected += connected;
        logFailed += log.failed.count(name) ? log.failed.at(name) : 0;
        // Connects tessel logged minus those the upstream accepted: 1000 logged and 990 accepted
        // gives 10 that never reached the upstream. It is signed and can go negative.
        queueResets += static_cast<int64_t>(connected) - static_cast<int64_t>(tally.accepted[i].load());
        std::printf("upstream %-18s connects logged by tessel %8" PRIu64 ", accepted %8" PRIu64 "\n",
                    name.c_str(), connected, tally.accepted[i].load());
    }
    const uint64_t refused = tally.failures[static_cast<int>(Failure::Refused)];
    // Refusals the browser side saw should equal failed connects in tessel's log, plus resets the
    // upstream made at accept, plus connects lost before acceptance. The "no failure the upstream
    // did not cause" verdict needs the two to be exactly equal.
    const int64_t explained = static_cast<int64_t>(logFailed + tally.resetsAtAccept) + queueResets;

    std::printf("\ntotals after %.0f s of load and a warm-up wave of %.0f s (load average at the end %s):\n",
                loadEnded - loadStart, warmUp, LoadAverage().c_str());
    std::printf("  bytes checked            %.3f GB (both directions, every byte against its stream)\n",
                tally.bytesChecked / 1e9);
    std::printf("  connections served       %" PRIu64 " (short exchanges %" PRIu64 ", bulk transfers %" PRIu64
                ", idle held to the end %" PRIu64 "; bulk ended by the bench at the end %" PRIu64 ")\n",
                Served(tally), tally.served[static_cast<int>(Kind::Short)].load(),
                tally.served[static_cast<int>(Kind::Bulk)].load(),
                tally.served[static_cast<int>(Kind::Idle)].load(), tally.endedByBench.load());
    std::printf("  failures seen by the browser side:\n");
    uint64_t realFailures = 0;
    for (int i = 0; i < kFailureKinds; ++i) {
        const Failure failure = static_cast<Failure>(i);
        std::printf("    %-50s %8" PRIu64 "  %s\n", Describe(failure), tally.failures[i].load(),
                    Expected(failure) ? "(deliberate upstream fault)" : "(REAL)");
        realFailures += Expected(failure) ? 0 : tally.failures[i].load();
    }
    // The stall drop range is printed only when a maximum above zero was recorded.
    if (tally.stallDropMaxMs > 0) {
        std::printf("    stalls were dropped %.1f to %.1f s after the last byte\n",
                    tally.stallDropMinMs / 1000.0, tally.stallDropMaxMs / 1000.0);
    }
    std::printf("  upstream faults done: %" PRIu64 " resets at accept, %" PRIu64
                " resets mid-transfer, %" PRIu64 " stalls, %" PRIu64 " port closures\n",
                tally.resetsAtAccept.load(), tally.faultsDone[static_cast<int>(Fault::Reset)].load(),
                tally.faultsDone[static_cast<int>(Fault::Stall)].load(), tally.listenerCloses.load());
    std::printf("  refusals accounted for   %" PRId64 " of %" PRIu64 " (tessel logged %" PRIu64
                " failed connects, the upstream reset %" PRIu64 " at accept, %" PRId64
                " died in a closing listener's queue); %" PRIu64 " accepted but never identified\n",
                explained, refused, logFailed, tally.resetsAtAccept.load(), queueResets,
                tally.neverIdentified.load());
    std::printf("  corrupted bytes          %" PRIu64 ", corrupted headers %" PRIu64 "\n",
                tally.corruptedBytes.load(), tally.corruptedHeaders.load());
    std::printf(
        "  tessel after the load    RSS %ld KiB at the start, %ld after the warm-up wave (%.1f s to let go), "
        "%ld at the end (%.1f s to let go); descriptors %ld -> %ld -> %ld, threads %ld -> %ld -> %ld%s\n",
        baseline.rssKiB, warm.rssKiB, warmSettled, after.rssKiB, settled, baseline.descriptors,
        warm.descriptors, after.descriptors, baseline.threads, warm.threads, after.threads,
        after.valid() ? "" : " (TESSEL IS GONE)");
    std::printf(
        "  upstream connections still open: %d; short exchanges skipped while the relay was slow to "
        "take others: %" PRIu64 "; handshakes dropped by tessel's full listen backlog: %ld\n",
        upstreamLeft, shortSkipped, listenDrops);
    std::printf("  tessel's messages on standard error: %zu\n", messages.size());
    // Only the first five lines are shown; the count above gives the full number.
    for (std::size_t i = 0; i < messages.size() && i < 5; ++i) {
        std::printf("    %s\n", messages[i].c_str());
    }
    std::printf("\n");

    std::printf("targets:\n");
    // &= does not short-circuit, so every verdict is printed even after one fails.
    bool all = true;
    all &= Verdict("no byte corrupted", tally.corruptedBytes == 0 && tally.corruptedHeaders == 0,
                   std::to_string(tally.corruptedBytes.load()) + " bytes, " +
                       std::to_string(tally.corruptedHeaders.load()) + " headers");
    all &=
        Verdict("no failure the upstream did not cause",
                realFailures == 0 && explained == static_cast<int64_t>(refused) && tally.neverIdentified == 0,
                std::to_string(realFailures) + " real, " +
                    std::to_string(static_cast<int64_t>(refused) - explained) + " refusals unaccounted for");
    // after.valid() is false when tessel is gone, and that fails this verdict and the ones after
    // it.
    all &= Verdict("no descriptor left behind", after.valid() && after.descriptors <= baseline.descriptors,
                   std::to_string(baseline.descriptors) + " -> " + std::to_string(after.descriptors));
    all &= Verdict("no thread left behind", after.valid() && after.threads <= baseline.threads,
                   std::to_string(baseline.threads) + " -> " + std::to_string(after.threads));
    all &= Verdict("RSS back within 10 % of its start",
                   after.valid() && after.rssKiB * 10 <= baseline.rssKiB * 11,
                   Growth(baseline.rssKiB, after.rssKiB));
    all &= Verdict("RSS back within 10 % of its level after the warm-up",
                   after.valid() && after.rssKiB * 10 <= warm.rssKiB * 11, Growth(warm.rssKiB, after.rssKiB));
    std::printf("soak: %s\n", all ? "all targets met" : "SOME TARGETS MISSED");
    // Exit status 0 only when every target was met.
    return all ? 0 : 1;
}
