// The check-all benchmark: serves 1,000 proxies from this one process on loopback aliases (60 %
// answer the echo-page request correctly after a random 5-50 ms, 20 % accept and never answer,
// 20 % are closed ports), writes them to a PROXY.DAT with settings for MaxThreads 50 and TimeOut 2,
// times `tessel --check` on it and compares the wall time with the ideal: all the waiting the
// tests must do (the silent proxies' TimeOut plus the answering ones' delays) spread over the
// 51 tests that run at once.
//
//   build/checkall_bench [--tessel PATH] [--seed N]
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "state/proxy_file.h"
#include "state/proxy_record.h"

namespace {

// The kinds are split as 600 answering, 200 silent and the remaining 200 closed; MakeProxies and
// the printed header both derive the closed count as kProxies minus these two.
constexpr int kProxies = 1000;
constexpr int kAnswering = 600;
constexpr int kSilent = 200;
constexpr int kMaxThreads = 50;
constexpr int kTimeOutSeconds = 2;
constexpr int kAliases = 100;  // 127.0.1.1 ... 127.0.1.100, ten proxies each
// The answering proxies end their reply with this text, and WriteFiles puts the same text in the
// config as AnonTestSignature.
constexpr const char* kSignature = "QUILLON-BENCH-OK";

enum class Kind { Answering, Silent, Closed };

// Each test target: the listener stays open only for answering and silent kinds, and delayMs stays
// 0 except for answering ones, so closed and silent proxies add no delay to the ideal's sum.
struct Proxy {
    Kind kind;
    std::string address;
    int port = 0;
    int delayMs = 0;
    net::Socket listener;
};

using SteadyClock = std::chrono::steady_clock;

// One connection to an answering or silent proxy.
struct Connection {
    net::Socket socket;
    const Proxy* proxy = nullptr;
    // Request bytes gathered so far; the reply is timed from when a blank line first appears in
    // them.
    std::string head;
    // Set once the reply is queued, so bytes arriving after the head never queue a second reply.
    bool scheduled = false;
};

// Serves every proxy from one epoll loop: answering proxies reply `delayMs` after the request
// head arrived, silent ones hold their connections until the client goes.
class Harness {
public:
    // Listener tags point into the proxies vector, which must not reallocate or move while the
    // harness lives, because IsListener compares addresses against it; the thread starts last,
    // after the listeners are watched.
    explicit Harness(std::vector<Proxy>& proxies) : proxies_(proxies), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        for (Proxy& proxy : proxies_) {
            if (proxy.kind != Kind::Closed) {
                Watch(proxy.listener.fd(), &proxy);
            }
        }
        thread_ = std::thread([this] { Loop(); });
    }
    ~Harness() {
        // The loop checks this at least every 50 ms, so join returns within about that long; open
        // connections are freed with the map.
        stopping_ = true;
        thread_.join();
        close(epoll_);
    }

private:
    struct Due {
        SteadyClock::time_point at;
        int fd;
        // Used with std::greater, so the priority queue is a min-heap and top() is the earliest
        // reply due.
        bool operator>(const Due& other) const { return at > other.at; }
    };

    void Watch(int fd, void* tag) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = tag;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }

    // A Connection is its own heap allocation, so its address never falls inside the proxies
    // array; that range test alone tells listeners from connections.
    bool IsListener(void* tag) const {
        return tag >= static_cast<void*>(proxies_.data()) &&
               tag < static_cast<void*>(proxies_.data() + proxies_.size());
    }

    void Loop() {
        epoll_event events[256];
        while (!stopping_) {
            // Sleep until the earliest reply is due, capped at 50 ms so stopping_ is seen; an
            // overdue reply clamps to 0. Example: due in 12 ms waits 12, overdue by 3 ms waits 0.
            int timeout = 50;
            if (!due_.empty()) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due_.top().at - SteadyClock::now());
                timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50));
            }
            int n = epoll_wait(epoll_, events, 256, timeout);
            for (int i = 0; i < n; ++i) {
                if (IsListener(events[i].data.ptr)) {
                    AcceptAll(static_cast<const Proxy*>(events[i].data.ptr));
                } else {
                    Read(static_cast<Connection*>(events[i].data.ptr));
                }
            }
            // Replies go out after the events of this round, so one whose request head arrived
            // this round can still go out at once when its delay has already passed.
            auto now = SteadyClock::now();
            while (!due_.empty() && due_.top().at <= now) {
                Answer(due_.top().fd);
                due_.pop();
            }
        }
    }

    void AcceptAll(const Proxy* proxy) {
        for (;;) {
            // The listener is non-blocking, so this drains every pending connection and stops when
            // none is left.
            net::Socket socket = net::Accept(proxy->listener);
            if (!socket) {
                return;
            }
            net::SetNonBlocking(socket, true);
            int fd = socket.fd();
            auto connection = std::make_unique<Connection>();
            connection->socket = std::move(socket);
            connection->proxy = proxy;
            Watch(fd, connection.get());
            connections_[fd] = std::move(connection);
        }
    }

    void Read(Connection* connection) {
        char buffer[4096];
        ssize_t got = net::Receive(connection->socket, buffer, sizeof buffer);
        // A peer that closed or failed is dropped; a would-block read just waits for the next
        // event. Silent proxies never queue a reply, so their connections end only here, when the
        // client goes.
        if (got == 0 || (got < 0 && net::LastSocketError() != net::kWouldBlock)) {
            Drop(connection->socket.fd());
            return;
        }
        if (got < 0) {
            return;
        }
        connection->head.append(buffer, static_cast<std::size_t>(got));
        if (connection->proxy->kind == Kind::Answering && !connection->scheduled &&
            connection->head.find("\r\n\r\n") != std::string::npos) {
            connection->scheduled = true;
            due_.push({SteadyClock::now() + std::chrono::milliseconds(connection->proxy->delayMs),
                       connection->socket.fd()});
        }
    }

    void Answer(int fd) {
        auto found = connections_.find(fd);
        if (found == connections_.end()) {
            // Reached when Read dropped the connection before its delay ran out.
            return;  // the client went first
        }
        std::string reply =
            std::string("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nclient: 203.0.113.7\n") +
            kSignature + "\n";
        // The send result is not checked; main ignores broken pipes, so a client that vanished
        // cannot end the process.
        net::Send(found->second->socket, reply.data(), reply.size());
        // Closing the connection marks the end of this HTTP/1.0 body.
        Drop(fd);
    }

    void Drop(int fd) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        connections_.erase(fd);
    }

    std::vector<Proxy>& proxies_;
    int epoll_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
};

// 800 listening sockets plus one per accepted connection can pass a small soft limit, so the soft
// limit is raised to the hard one; failures are ignored.
void RaiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::vector<Proxy> MakeProxies(std::mt19937& random) {
    // The first 600 are answering and the next 200 silent, and the shuffle mixes them; one seed
    // always gives the same layout and delays.
    std::vector<Kind> kinds(kProxies, Kind::Closed);
    std::fill(kinds.begin(), kinds.begin() + kAnswering, Kind::Answering);
    std::fill(kinds.begin() + kAnswering, kinds.begin() + kAnswering + kSilent, Kind::Silent);
    std::shuffle(kinds.begin(), kinds.end(), random);
    std::uniform_int_distribution<int> delay(5, 50);
    std::vector<Proxy> proxies(kProxies);
    for (int i = 0; i < kProxies; ++i) {
        Proxy& proxy = proxies[i];
        proxy.kind = kinds[i];
        proxy.address = "127.0.1." + std::to_string(1 + i % kAliases);
        proxy.listener = net::CreateTcpSocket();
        // Binding to port 0 lets the kernel choose a free port, read back next.
        if (!proxy.listener || !net::Bind(proxy.listener, net::ParseAddress(proxy.address.c_str()), 0)) {
            std::fprintf(stderr, "checkall_bench: cannot bind on %s\n", proxy.address.c_str());
            std::exit(1);
        }
        proxy.port = net::LocalPort(proxy.listener);
        if (proxy.kind == Kind::Closed) {
            proxy.listener.Close();  // the port was free a moment ago and nothing listens on it now
        } else {
            net::SetNonBlocking(proxy.listener, true);
            net::Listen(proxy.listener, 128);
        }
        if (proxy.kind == Kind::Answering) {
            // Delays are drawn only for answering proxies, in list order, so they depend on the
            // shuffle too.
            proxy.delayMs = delay(random);
        }
    }
    return proxies;
}

void WriteFiles(const std::vector<Proxy>& proxies, const std::filesystem::path& work,
                const std::filesystem::path& config) {
    std::vector<ProxyRecord> records(proxies.size());
    for (std::size_t i = 0; i < proxies.size(); ++i) {
        ProxyRecord& record = records[i];
        record.Clear();
        CopyField(record.host, proxies[i].address.c_str());
        record.port = proxies[i].port;
        CopyField(record.ipText, "0.0.0.0");
        record.enabled = 1;
    }
    std::vector<uint8_t> bytes = EncodeProxyList(records.data(), static_cast<int32_t>(records.size()));
    std::ofstream(work / "PROXY.DAT", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Written under the folder main later sets as XDG_CONFIG_HOME for the child.
    std::filesystem::create_directories(config / "Varnholt");
    std::ofstream(config / "Varnholt" / "Quillon.conf")
        << "[Options]\nMaxThreads=" << kMaxThreads << "\nTimeOut=" << kTimeOutSeconds
        << "\nAnonymityTestVia=0\nAnonTextURL=http://127.0.0.9:9/anon\nAnonTestSignature=" << kSignature
        << "\nOverrideHost=1\nOverrideLocalHost=quillon-bench\nOverrideIP=1\nOverrideLocalIP=127.0.0.1\n";
}

int ThreadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches only at the start of the line; atoi skips the whitespace after the 8-character
        // label. A vanished process reads as 0.
        if (line.rfind("Threads:", 0) == 0) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return 0;
}

std::string TesselBesideMe() {
    char self[PATH_MAX];
    // readlink writes no terminating NUL, hence one byte kept free and the NUL added below.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return "tessel";
    }
    self[length] = '\0';
    return (std::filesystem::path(self).parent_path() / "tessel").string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string tessel = TesselBesideMe();
    unsigned seed = 20240611;
    // Arguments are read in pairs; an unknown flag skips its value and a trailing unpaired
    // argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--tessel") == 0) {
            tessel = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        }
    }
    net::IgnoreBrokenPipes();
    RaiseDescriptorLimit();
    std::mt19937 random(seed);
    std::vector<Proxy> proxies = MakeProxies(random);

    char pattern[] = "/tmp/quillon-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path base(pattern);
    const std::filesystem::path work = base / "work";
    const std::filesystem::path config = base / "config";
    std::filesystem::create_directories(work);
    WriteFiles(proxies, work, config);

    int64_t waitingMs = 0;
    for (const Proxy& proxy : proxies) {
        // Example: 200 silent proxies add 200 × 2000 = 400000 ms, and 600 answering ones averaging
        // about 27.5 ms add about 16500, so about 416500 ms over 51 gives an ideal of about 8170
        // ms.
        waitingMs += proxy.kind == Kind::Silent ? kTimeOutSeconds * 1000 : proxy.delayMs;
    }
    const double idealMs = static_cast<double>(waitingMs) / (kMaxThreads + 1);

    // Started before the fork so every proxy is being served from the child's first connection.
    Harness harness(proxies);
    const std::string outputPath = (base / "tessel.out").string();
    auto start = SteadyClock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Only stdout goes to the file; stderr stays on the terminal.
        dup2(out, STDOUT_FILENO);
        if (chdir(work.c_str()) != 0) {
            // Exit codes 126 and 127 tell a failed chdir from a failed exec in the printed exit
            // status.
            _exit(126);
        }
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        execl(tessel.c_str(), tessel.c_str(), "--check", static_cast<char*>(nullptr));
        _exit(127);
    }
    int peakThreads = 0;
    int status = 0;
    rusage usage{};
    // Polled every 2 ms to sample the thread count; spikes shorter than that can go unseen. The
    // rusage filled in belongs to the child.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        peakThreads = std::max(peakThreads, ThreadsOf(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Includes fork and exec and up to one 2 ms sleep after the child ended.
    const double wallMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();

    std::ifstream output(outputPath);
    std::string line;
    std::string summary;
    while (std::getline(output, line)) {
        // The last line containing " proxies, " is kept as the summary.
        if (line.find(" proxies, ") != std::string::npos) {
            summary = line;
        }
    }
    std::filesystem::remove_all(base);

    std::printf(
        "checkall: %d proxies (%d answering after 5-50 ms, %d silent, %d closed), MaxThreads %d, TimeOut %d "
        "s\n",
        kProxies, kAnswering, kSilent, kProxies - kAnswering - kSilent, kMaxThreads, kTimeOutSeconds);
    std::printf("tessel --check: exit %d, %s\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                summary.empty() ? "no summary" : summary.c_str());
    std::printf("wall time      %8.0f ms\n", wallMs);
    std::printf("ideal          %8.0f ms  (%lld ms of waiting / %d tests at once)\n", idealMs,
                static_cast<long long>(waitingMs), kMaxThreads + 1);
    std::printf("ratio          %8.3f    (target 1.15 or less)\n", wallMs / idealMs);
    std::printf("peak threads   %8d\n", peakThreads);
    // ru_maxrss is in kilobytes on Linux, hence dividing by 1024.
    std::printf("peak RSS       %8.1f MB\n", usage.ru_maxrss / 1024.0);
    // Only the child's exit status decides this; a ratio above the target does not fail the run.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
