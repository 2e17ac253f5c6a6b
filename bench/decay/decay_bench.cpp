// The decayed-list benchmark: a proxy list whose first entries have died since their last check
// (every way a public proxy dies, all still marked working, with the better pings) before a few
// working tinyproxy upstreams. Browser-like load, plain requests and CONNECT tunnels from several
// workers at once, goes through one tessel twice, just started (cold) and again (warm), and the
// same load through a tessel whose list holds the working proxies only, in the same run. Prints
// the share served and the 50th/95th percentile times of each pass, the ratios against the
// targets, and how many proxies the saved list still marks working afterwards.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers.h"
#include "state/proxy_file.h"
#include "support/dead_upstreams.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

// A browser gives up on a page after this long; the relay's own limits are far shorter.
constexpr int kBrowserPatienceMs = 60000;
// The page each request fetches: about what a small page or script weighs.
constexpr std::size_t kPageBytes = 16384;
constexpr const char* kPageEnd = "<!-- end of page -->";

// Targets of a decayed list: cold, at least 90 % served; warm, at least 99 % and a 95th
// percentile within 1.5 times the working-only list's plus a second.
constexpr double kColdServedTarget = 0.90;
constexpr double kWarmServedTarget = 0.99;

// Sends all of `text`; false when the connection failed.
bool SendAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// Whether `fd` became readable before `deadline`.
bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Reads into `into` until `stop` says enough, the peer closes, or the deadline passes.
enum class ReadEnd { Enough, Closed, TimedOut };
template <typename Stop>
ReadEnd ReadUntil(int fd, std::string& into, Clock::time_point deadline, Stop stop) {
    char buffer[16384];
    while (!stop(into)) {
        if (!WaitReadable(fd, deadline)) {
            return ReadEnd::TimedOut;
        }
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return ReadEnd::Closed;
        }
        into.append(buffer, static_cast<std::size_t>(got));
    }
    return ReadEnd::Enough;
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The origin of the pages: answers each connection's one request with the page and closes.
class Origin {
public:
    explicit Origin(int threads) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        socklen_t length = sizeof address;
        // Non-blocking: the threads share it, and one that loses an accept must not wait in it.
        if (fcntl(listener_, F_SETFL, O_NONBLOCK) != 0 ||
            bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 512) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        page_ = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ") +
                std::to_string(kPageBytes) + "\r\nConnection: close\r\n\r\n";
        std::string body(kPageBytes - std::strlen(kPageEnd), 'p');
        page_ += body + kPageEnd;
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { Serve(); });
        }
    }
    ~Origin() {
        stopping_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
        close(listener_);
    }
    int port() const { return port_; }

private:
    void Serve() {
        while (!stopping_) {
            pollfd entry{listener_, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0) {
                continue;
            }
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                continue;
            }
            std::string head;
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            if (ReadUntil(fd, head, deadline, [](const std::string& text) {
                    return text.find("\r\n\r\n") != std::string::npos;
                }) == ReadEnd::Enough) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                SendAll(fd, page_);
                shutdown(fd, SHUT_WR);
                std::string rest;
                ReadUntil(fd, rest, Clock::now() + std::chrono::seconds(2),
                          [](const std::string&) { return false; });
            }
            close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::string page_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

// How one browser request ended.
enum class Outcome {
    Served,       // the whole page
    ErrorPage,    // an error page: no proxy served it (502, 503, 504)
    ProxyAnswer,  // an answer other than the page (a proxy's 403, ...)
    Closed,       // the connection ended without an answer
    TimedOut,     // no answer within the browser's patience
};
constexpr int kOutcomes = 5;
const char* const kOutcomeNames[kOutcomes] = {"served", "error page", "other answer", "closed silently",
                                              "timed out"};

struct Result {
    Outcome outcome = Outcome::Closed;
    double ms = 0;
};

Outcome Judge(const std::string& answer, ReadEnd end) {
    if (answer.rfind("HTTP/1.1 200 ", 0) == 0 && answer.find(kPageEnd) != std::string::npos) {
        return Outcome::Served;
    }
    if (answer.empty()) {
        return end == ReadEnd::TimedOut ? Outcome::TimedOut : Outcome::Closed;
    }
    for (const char* page : {"HTTP/1.1 502 ", "HTTP/1.1 503 ", "HTTP/1.1 504 "}) {
        if (answer.rfind(page, 0) == 0) {
            return Outcome::ErrorPage;
        }
    }
    return end == ReadEnd::TimedOut ? Outcome::TimedOut : Outcome::ProxyAnswer;
}

// A page fetched as a browser fetches it through a proxy: a plain request for its URL, or a
// CONNECT tunnel to the origin and the request inside it.
Result Fetch(int relayPort, int originPort, bool tunnel, int number) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(kBrowserPatienceMs);
    Result result;
    const int fd = Connect(relayPort);
    if (fd < 0) {
        return result;
    }
    const std::string host = "127.0.0.1:" + std::to_string(originPort);
    const std::string path = "/page/" + std::to_string(number);
    std::string answer;
    ReadEnd end = ReadEnd::Closed;
    auto untilClosed = [](const std::string&) { return false; };
    if (!tunnel) {
        if (SendAll(fd, "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host +
                            "\r\nUser-Agent: decay-bench\r\nAccept: */*\r\nConnection: close\r\n\r\n")) {
            end = ReadUntil(fd, answer, deadline, untilClosed);
        }
    } else if (SendAll(fd, "CONNECT " + host + " HTTP/1.1\r\nHost: " + host +
                               "\r\nUser-Agent: decay-bench\r\n\r\n")) {
        end = ReadUntil(fd, answer, deadline,
                        [](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; });
        const std::size_t headEnd = answer.find("\r\n\r\n");
        if (end == ReadEnd::Enough && answer.rfind("HTTP/1.", 0) == 0 && answer.compare(9, 1, "2") == 0) {
            // The tunnel is open: what follows is the origin's, as a TLS session would be.
            answer.erase(0, headEnd + 4);
            if (SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")) {
                end = ReadUntil(fd, answer, deadline, untilClosed);
            }
        } else if (end == ReadEnd::Enough) {
            end = ReadUntil(fd, answer, deadline, untilClosed);
        }
    }
    close(fd);
    result.outcome = Judge(answer, end);
    result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return result;
}

struct Pass {
    std::vector<Result> results;
    int counts[kOutcomes] = {};
    double served = 0;  // share
    double p50 = 0;
    double p95 = 0;
    double max = 0;
    double seconds = 0;
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// `requests` fetches, half of them tunnels, by `workers` browsers at once. Every request's time
// counts in the percentiles, whatever its end.
Pass RunPass(int relayPort, int originPort, int workers, int requests) {
    Pass pass;
    pass.results.resize(static_cast<std::size_t>(requests));
    std::atomic<int> next{0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (int i; (i = next++) < requests;) {
                pass.results[static_cast<std::size_t>(i)] = Fetch(relayPort, originPort, i % 2 == 1, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> times;
    for (const Result& result : pass.results) {
        ++pass.counts[static_cast<int>(result.outcome)];
        times.push_back(result.ms);
    }
    pass.served = static_cast<double>(pass.counts[0]) / requests;
    pass.p50 = Percentile(times, 0.50);
    pass.p95 = Percentile(times, 0.95);
    pass.max = Percentile(times, 1.0);
    return pass;
}

void PrintPass(const char* name, const Pass& pass) {
    std::printf("%-14s served %5.1f %%   p50 %6.0f ms   p95 %6.0f ms   (max %.0f ms, %.1f s in all;", name,
                100 * pass.served, pass.p50, pass.p95, pass.max, pass.seconds);
    for (int i = 0; i < kOutcomes; ++i) {
        if (pass.counts[i] > 0) {
            std::printf(" %s %d", kOutcomeNames[i], pass.counts[i]);
        }
    }
    std::printf(")\n");
    std::fflush(stdout);
}

// The ports of the records that the PROXY.DAT in `folder` marks working; false when it cannot be
// read.
bool MarkedWorking(const std::string& folder, std::vector<int>& ports) {
    std::ifstream file(folder + "/PROXY.DAT", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::vector<ProxyRecord> records;
    if (bytes.empty() || DecodeProxyList(bytes.data(), bytes.size(), records) != ProxyFileStatus::Ok) {
        return false;
    }
    for (const ProxyRecord& record : records) {
        if (record.responding != 0) {
            ports.push_back(record.port);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tessel = TESSEL_PROGRAM;
    std::string tinyproxy = "/usr/bin/tinyproxy";
    int workers = 8;
    int requests = 400;
    int working = 3;
    int eachKind = 4;
    bool forbidsAll = false;
    for (int i = 1; i < argc; ++i) {
        auto number = [&](int& into) { into = std::max(1, std::atoi(argv[++i])); };
        if (std::strcmp(argv[i], "--tessel") == 0 && i + 1 < argc) {
            tessel = argv[++i];
        } else if (std::strcmp(argv[i], "--tinyproxy") == 0 && i + 1 < argc) {
            tinyproxy = argv[++i];
        } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
            number(workers);
        } else if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc) {
            number(requests);
        } else if (std::strcmp(argv[i], "--working") == 0 && i + 1 < argc) {
            number(working);
        } else if (std::strcmp(argv[i], "--dead-each") == 0 && i + 1 < argc) {
            number(eachKind);
        } else if (std::strcmp(argv[i], "--forbids-all") == 0) {
            forbidsAll = true;
        } else {
            std::fprintf(stderr,
                         "usage: decay_bench [--tessel PATH] [--tinyproxy PATH] [--workers N] [--requests N] "
                         "[--working N] [--dead-each N] [--forbids-all]\n");
            return 2;
        }
    }

    Origin origin(8);
    if (origin.port() == 0) {
        std::fprintf(stderr, "the origin could not listen\n");
        return 1;
    }
    std::vector<Peer> upstreams;
    for (int i = 0; i < working; ++i) {
        upstreams.push_back(Peer::Tinyproxy(tinyproxy));
        if (!upstreams.back().problem().empty()) {
            std::fprintf(stderr, "%s\n", upstreams.back().problem().c_str());
            return 1;
        }
    }
    // The dead ones, every kind in turn so that each is met early. The one that answers CONNECT
    // with 403 is a tinyproxy that allows tunnels to port 443 only, as many public proxies do: it
    // still serves plain requests. With --forbids-all it answers every request with 403, and
    // the plain requests that reach it get that answer, as they would from any proxy.
    const DeadKind kinds[] = {DeadKind::Refuses, DeadKind::DropsSyns, DeadKind::Silent,
                              DeadKind::Resets,  DeadKind::Closes,    DeadKind::Forbids};
    std::vector<std::unique_ptr<DeadUpstream>> dead;
    std::vector<Peer> tunnelRefusers;
    std::vector<int> deadPorts;
    std::vector<std::string> kindOf;  // of each record of the decayed list
    for (int i = 0; i < eachKind; ++i) {
        for (DeadKind kind : kinds) {
            if (kind == DeadKind::Forbids && !forbidsAll) {
                tunnelRefusers.push_back(Peer::Tinyproxy(tinyproxy, "ConnectPort 443\n"));
                if (!tunnelRefusers.back().problem().empty()) {
                    std::fprintf(stderr, "%s\n", tunnelRefusers.back().problem().c_str());
                    return 1;
                }
                deadPorts.push_back(tunnelRefusers.back().port());
                kindOf.push_back("answers CONNECT with 403");
                continue;
            }
            dead.push_back(std::make_unique<DeadUpstream>(kind, "127.0.0.1"));
            if (!dead.back()->problem().empty()) {
                std::fprintf(stderr, "a dead upstream (%s): %s\n", DeadKindName(kind),
                             dead.back()->problem().c_str());
                return 1;
            }
            deadPorts.push_back(dead.back()->port());
            kindOf.push_back(DeadKindName(kind));
        }
    }

    TesselSetup decayed;
    TesselSetup workingOnly;
    for (std::size_t i = 0; i < deadPorts.size(); ++i) {
        decayed.proxies.push_back({"127.0.0.1", deadPorts[i], static_cast<int32_t>(20 + i)});
    }
    for (const Peer& upstream : upstreams) {
        decayed.proxies.push_back({"127.0.0.1", upstream.port(), 300});
        kindOf.push_back("working");
        workingOnly.proxies.push_back({"127.0.0.1", upstream.port(), 300});
    }
    std::printf(
        "decayed list: %zu dead (%d of each kind: refuses, drops SYNs, silent, resets, closes, %s), then %d "
        "working tinyproxy; all marked working, the dead first with the better pings; stock settings\n",
        deadPorts.size(), eachKind,
        forbidsAll ? "answers every request with 403" : "answers CONNECT with 403", working);
    std::printf(
        "load: %d requests a pass (half plain GETs, half CONNECT tunnels), %d workers, a %zu-byte page\n\n",
        requests, workers, kPageBytes);
    std::fflush(stdout);

    Pass reference;
    {
        Peer relay = Peer::Tessel(tessel, workingOnly);
        if (!relay.problem().empty()) {
            std::fprintf(stderr, "%s\n", relay.problem().c_str());
            return 1;
        }
        reference = RunPass(relay.port(), origin.port(), workers, requests);
        PrintPass("working only", reference);
    }
    Peer relay = Peer::Tessel(tessel, decayed);
    if (!relay.problem().empty()) {
        std::fprintf(stderr, "%s\n", relay.problem().c_str());
        return 1;
    }
    const Pass cold = RunPass(relay.port(), origin.port(), workers, requests);
    PrintPass("decayed, cold", cold);
    const Pass warm = RunPass(relay.port(), origin.port(), workers, requests);
    PrintPass("decayed, warm", warm);
    relay.Stop();
    std::vector<int> markedPorts;
    const int marked = MarkedWorking(relay.folder(), markedPorts) ? static_cast<int>(markedPorts.size()) : -1;
    // Which kinds they are.
    std::string markedKinds;
    for (std::size_t k = 0; k < decayed.proxies.size(); ++k) {
        if (std::find(markedPorts.begin(), markedPorts.end(), decayed.proxies[k].port) != markedPorts.end()) {
            markedKinds += std::string(markedKinds.empty() ? "" : ", ") + kindOf[k];
        }
    }

    const double p95Limit = 1.5 * reference.p95 + 1000;
    const bool coldMet = cold.served >= kColdServedTarget;
    const bool warmMet = warm.served >= kWarmServedTarget && warm.p95 <= p95Limit;
    std::printf("\ncold served / target (90 %%):            %.3f  %s\n", cold.served / kColdServedTarget,
                coldMet ? "met" : "MISSED");
    std::printf("warm served / target (99 %%):            %.3f  %s\n", warm.served / kWarmServedTarget,
                warm.served >= kWarmServedTarget ? "met" : "MISSED");
    std::printf("warm p95 / (1.5 x working-only p95 + 1 s): %.3f  (%.0f ms of %.0f ms)  %s\n",
                warm.p95 / p95Limit, warm.p95, p95Limit, warm.p95 <= p95Limit ? "met" : "MISSED");
    std::printf("still marked working in the saved list: %d (working proxies: %d, listed: %zu): %s\n", marked,
                working, decayed.proxies.size(), markedKinds.c_str());
    std::printf(
        "\nsummary: cold %.1f %% served, warm %.1f %% served, warm p95 %.0f ms vs working-only %.0f ms, "
        "%d marked working of %d working: %s\n",
        100 * cold.served, 100 * warm.served, warm.p95, reference.p95, marked, working,
        coldMet && warmMet ? "targets met" : "targets missed");
    return coldMet && warmMet ? 0 : 1;
}
