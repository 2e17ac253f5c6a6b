// The load client.
#include "load_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "load_server.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE. Any zero or negative return, including one cut short
// by a signal, ends the loop with false.
bool SendAll(int fd, const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Counts bytes without keeping them: each recv overwrites the start of the buffer, so size bounds
// only a single read. Returns the total once the peer closes (recv gives 0), or -1 at the first
// error, dropping whatever was counted so far.
int64_t ReadToEnd(int fd, char* buffer, std::size_t size) {
    int64_t total = 0;
    for (;;) {
        ssize_t got = recv(fd, buffer, size, 0);
        if (got == 0) {
            return total;
        }
        if (got < 0) {
            return -1;
        }
        total += got;
    }
}

// Takes the mutex because worker threads report at the same time. Only the first reason is kept;
// later reports only raise the count.
void Problems::Add(const std::string& problem) {
    std::lock_guard lock(mutex_);
    if (first_.empty()) {
        first_ = problem;
    }
    ++count_;
}

// Reads without the lock, so it belongs after every reporting thread has been joined. For example,
// three failures whose first was "connect" give the problem "3 failed: connect".
void Problems::Finish(Figure& figure) const {
    figure.complete = count_ == 0;
    if (count_ > 0) {
        figure.problem = std::to_string(count_) + " failed: " + first_;
    }
}

int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The socket is blocking, so the call returns only once the connection is made or refused.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

Figure Throughput(int port, int connections, uint64_t bytesEach) {
    Problems problems;
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Each worker connects before the barrier, which keeps connection setup out of the timed span.
    // ready is raised even when the connect failed; otherwise the main thread would wait forever.
    auto body = [&] {
        auto buffer = std::make_unique<char[]>(1 << 20);
        int fd = ConnectLoopback(port);
        ++ready;
        while (!go) {
            std::this_thread::yield();
        }
        if (fd < 0) {
            problems.Add("connect");
            return;
        }
        // Builds the nine-byte command the server expects: the command byte, then the count copied
        // in host byte order. The server reads it back the same way on the same machine.
        char command[9] = {kDownload};
        std::memcpy(command + 1, &bytesEach, sizeof bytesEach);
        int64_t got = SendAll(fd, command, sizeof command) ? ReadToEnd(fd, buffer.get(), 1 << 20) : -1;
        close(fd);
        // A short read, a failure (-1) and surplus bytes all count as a problem.
        if (got != static_cast<int64_t>(bytesEach)) {
            problems.Add("received " + std::to_string(got) + " of " + std::to_string(bytesEach) + " bytes");
        }
    };
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back(body);
    }
    while (ready < connections) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Timing starts only after every worker has connected or failed, and it runs until the last
    // join.
    Clock::time_point start = Clock::now();
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Figure figure;
    // Total bytes over wall time, in MiB/s: 4 connections of 256 MiB each that finish in 2 s give
    // 1024 / 2 = 512.
    figure.value = static_cast<double>(bytesEach) * connections / seconds / (1 << 20);
    problems.Finish(figure);
    return figure;
}

Figure ConnectionRate(int port, int total, int parallel) {
    Problems problems;
    std::atomic<int> next{0};
    auto body = [&] {
        char request[kExchangeBytes];
        std::memset(request, 'x', sizeof request);
        request[0] = kExchange;
        char reply[4096];
        // The shared counter hands out exchanges, so the threads split the total between them
        // without a fixed share. Each value below total is claimed once, so exactly total
        // exchanges run.
        while (next++ < total) {
            int fd = ConnectLoopback(port);
            if (fd < 0) {
                problems.Add("connect");
                continue;
            }
            int64_t got = SendAll(fd, request, sizeof request) ? ReadToEnd(fd, reply, sizeof reply) : -1;
            close(fd);
            if (got != static_cast<int64_t>(kExchangeBytes)) {
                problems.Add("answer of " + std::to_string(got) + " bytes");
            }
        }
    };
    // Here the clock also covers thread creation and every connect, because connection setup is
    // part of what is measured.
    Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < parallel; ++i) {
        threads.emplace_back(body);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Figure figure;
    // Exchanges per second, failed ones included: 10000 exchanges in 2.5 s give 4000.
    figure.value = total / seconds;
    problems.Finish(figure);
    return figure;
}

// Stops at the first connection that fails, so opened() can be below count. The server's one-byte
// reply stays unread in each socket.
IdleConnections::IdleConnections(int port, int count) {
    for (int i = 0; i < count; ++i) {
        int fd = ConnectLoopback(port);
        if (fd < 0) {
            break;
        }
        fds_.push_back(fd);
        SendAll(fd, &kIdle, 1);
    }
}

IdleConnections::~IdleConnections() {
    for (int fd : fds_) {
        close(fd);
    }
}

// Looks for the line that begins with "VmRSS:". stol skips the whitespace after the six-character
// label and stops at the " kB" unit, so "VmRSS:   1234 kB" gives 1234. A missing file or a missing
// line gives -1.
long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Skipping past the last ')' and the space after it lands on the state field, so counting starts
// at 3. utime plus stime is in clock ticks, and dividing by the tick rate gives seconds: 250 ticks
// at 100 per second is 2.5 s.
double CpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces; the fields that follow do not.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // State is field 3, utime field 14 and stime field 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            user = std::stoull(field);
        } else if (number == 15) {
            system = std::stoull(field);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
