// The benchmark's load client: blocking sockets on threads of its own, so that the work per byte
// is one receive into a large buffer. Every figure comes with a check of its byte counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

struct Figure {
    double value = 0;        // MiB/s, exchanges/s or KiB
    bool complete = false;   // every byte count matched
    std::string problem;     // what went wrong when not complete
    double cpuMicros = -1;   // the relay's CPU time per exchange or per MiB, in microseconds
    double loadMicros = -1;  // the same for this benchmark's own client and server
};

// `connections` connections to 127.0.0.1:`port`, each downloading `bytesEach` bytes at once;
// the figure is the total in MiB/s over the wall time.
Figure Throughput(int port, int connections, uint64_t bytesEach);

// `total` short exchanges (64 bytes each way, one connection each), `parallel` at a time; the
// figure is exchanges per second.
Figure ConnectionRate(int port, int total, int parallel);

// Idle connections opened to 127.0.0.1:`port`, which the server counts once they reach it.
class IdleConnections {
public:
    // Opens `count` connections and sends each the idle command; the byte that answers it is
    // left unread.
    IdleConnections(int port, int count);
    ~IdleConnections();
    std::size_t opened() const { return fds_.size(); }

private:
    std::vector<int> fds_;
};

// Sends all `length` bytes on a blocking socket; false when the connection fails first.
bool SendAll(int fd, const void* data, std::size_t length);
// Reads until the peer closes; the number of bytes read, or -1 on failure.
int64_t ReadToEnd(int fd, char* buffer, std::size_t size);

// The failures of a figure's connections, from any of its threads: how many, and the first.
class Problems {
public:
    void Add(const std::string& problem);
    // Marks the figure complete when nothing failed, else says how many did and the first reason.
    void Finish(Figure& figure) const;

private:
    std::mutex mutex_;
    std::string first_;
    int count_ = 0;
};

// A connection to 127.0.0.1:`port` with Nagle off; -1 when nothing accepts it.
int ConnectLoopback(int port);

// Resident memory of a process in KiB (VmRSS), -1 when it cannot be read.
long ResidentKiB(int pid);

// CPU time a process has used so far, all its threads, user and system, in seconds; -1 when it
// cannot be read.
double CpuSeconds(int pid);

}  // namespace bench
