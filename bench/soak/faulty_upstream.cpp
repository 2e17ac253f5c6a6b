// The faulty upstream's event loop.
#include "faulty_upstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>

#include "pattern.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// Sizes `buffer_`, so one recv or one send moves at most 64 KiB.
constexpr std::size_t kChunk = 64 * 1024;

// Returns a nonblocking listening socket, or -1 after closing anything it opened. Port 0 lets the
// kernel choose, and LocalPort reads the choice back. SO_REUSEADDR lets Flap bind the same port
// again soon after closing it.
int Listen(const std::string& ip, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(ip.c_str());
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4096) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

int LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A linger time of zero makes close() send a RST instead of a FIN, so the peer sees a reset
// connection, not an orderly end.
void Reset(int fd) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

}  // namespace

// State kept per accepted connection. `header` gathers bytes until a whole Header has arrived, and
// only then is `record` set. `upGot` counts every byte received, including any beyond the expected
// length. `downSent` is the position in the answer pattern.
struct FaultyUpstream::Link {
    int fd = -1;
    char header[sizeof(Header)] = {};
    std::size_t headerGot = 0;
    Connection* record = nullptr;
    uint64_t upGot = 0;
    uint64_t downSent = 0;
    uint64_t owed = 0;  // idle: keepalive bytes not answered yet
    Fault plan = Fault::None;
    uint64_t faultAt = 0;  // the byte of the answer at which the planned fault happens
    bool stalled = false;
    bool answered = false;  // short: the whole answer is out and the write side shut
    bool writing = false;   // waiting for room to send (EPOLLOUT asked for)
};

class FaultyUpstream::Loop {
public:
    // The fixed seed gives the same sequence of random draws on every run, so the fault choices
    // repeat when events arrive in the same order.
    Loop(FaultyUpstream& owner, std::vector<int> listeners)
        : owner_(owner), listeners_(std::move(listeners)), random_(20240611) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            Watch(listeners_[i], EPOLLIN);
        }
        nextFlap_ = Clock::now() + std::chrono::milliseconds(owner_.plan_.flapEveryMs);
    }

    // A listener closed by Flap holds -1, so it is skipped here.
    ~Loop() {
        for (auto& [fd, link] : links_) {
            close(fd);
        }
        for (int fd : listeners_) {
            if (fd >= 0) {
                close(fd);
            }
        }
        close(epoll_);
    }

    // The 10 ms wait timeout means `stopping_` is checked and Flap runs even when no traffic
    // arrives.
    void Run() {
        epoll_event events[256];
        while (!owner_.stopping_) {
            int count = epoll_wait(epoll_, events, 256, 10);
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                int proxy = ListenerIndex(fd);
                if (proxy >= 0) {
                    AcceptAll(proxy);
                    continue;
                }
                auto found = links_.find(fd);
                if (found == links_.end()) {
                    continue;
                }
                Link& link = *found->second;
                bool alive = true;
                // Receive runs first because it can complete the header or raise `upGot`, and both
                // raise how far Answer may go. Answer also runs on a bare EPOLLOUT event.
                if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                    alive = Receive(link);
                }
                if (alive) {
                    alive = Answer(link);
                }
                // A reset done by Misbehave removes the link itself and returns true, so a link is
                // never dropped twice.
                if (!alive) {
                    Drop(fd);
                }
            }
            Flap();
        }
    }

private:
    int ListenerIndex(int fd) const {
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (listeners_[i] == fd) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void Watch(int fd, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }

    // True with probability `p`.
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

    // Accepts until accept4 fails, which on this nonblocking socket happens once the backlog is
    // empty. A connection reset here counts as accepted but never becomes a link.
    void AcceptAll(int proxy) {
        for (;;) {
            int fd = accept4(listeners_[proxy], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            ++owner_.tally_.accepted[proxy];
            if (Chance(owner_.plan_.resetAtAccept)) {
                ++owner_.tally_.resetsAtAccept;
                Reset(fd);
                continue;
            }
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto link = std::make_unique<Link>();
            link->fd = fd;
            links_[fd] = std::move(link);
            ++owner_.open_;
            Watch(fd, EPOLLIN | EPOLLRDHUP);
        }
    }

    // A connection that ends before its header was complete and accepted counts as never
    // identified.
    void Drop(int fd) {
        auto found = links_.find(fd);
        if (found->second->record == nullptr) {
            ++owner_.tally_.neverIdentified;
        }
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        links_.erase(found);
        --owner_.open_;
    }

    // Reads what has come; false when the connection has ended (or its header was wrong).
    bool Receive(Link& link) {
        // At most four reads per event, so one busy connection cannot starve the others. The epoll
        // watch is level-triggered, so any data left over is reported on the next wait.
        for (int round = 0; round < 4; ++round) {
            ssize_t got = recv(link.fd, buffer_, sizeof buffer_, 0);
            if (got < 0) {
                // EAGAIN means the socket is drained for now, so the connection is still alive.
                return errno == EAGAIN || errno == EINTR;
            }
            if (got == 0) {
                return false;
            }
            const char* data = buffer_;
            std::size_t left = static_cast<std::size_t>(got);
            if (link.record == nullptr) {
                // Header bytes are taken first, and the rest of the same read goes to Check. With
                // a header of H bytes and a read of H+10 bytes, 10 bytes are checked.
                std::size_t take = std::min(left, sizeof link.header - link.headerGot);
                std::memcpy(link.header + link.headerGot, data, take);
                link.headerGot += take;
                data += take;
                left -= take;
                if (link.headerGot < sizeof link.header) {
                    continue;
                }
                if (!Identify(link)) {
                    return false;
                }
            }
            Check(link, data, left);
        }
        return true;
    }

    // Rejects a wrong magic value, an unknown id, a kind or length that differs from the ledger,
    // and a record already seen, such as a second connection with the same id. One roll then picks
    // the fault. With reset 0.02 and stall 0.03, a roll of 0.04 gives Stall and a roll of 0.06
    // gives none. Idle connections get no fault here; theirs is rolled in Answer.
    bool Identify(Link& link) {
        Header header;
        std::memcpy(&header, link.header, sizeof header);
        Connection* record = owner_.ledger_.Find(header.id);
        if (header.magic != Header::kMagic || record == nullptr || record->kind != header.kind ||
            record->up != header.up || record->down != header.down || record->seen) {
            ++owner_.tally_.corruptedHeaders;
            return false;
        }
        link.record = record;
        record->seen = true;
        const UpstreamPlan& plan = owner_.plan_;
        double reset = 0;
        double stall = 0;
        if (record->kind == Kind::Short) {
            reset = plan.shortReset;
            stall = plan.shortStall;
        } else if (record->kind == Kind::Bulk) {
            reset = plan.bulkReset;
            stall = plan.bulkStall;
        }
        double roll = std::uniform_real_distribution<double>(0, 1)(random_);
        if (roll < reset) {
            link.plan = Fault::Reset;
        } else if (roll < reset + stall) {
            link.plan = Fault::Stall;
        }
        if (link.plan != Fault::None) {
            // The fault point falls within the answer, somewhere from its first byte up to its
            // last.
            link.faultAt = std::uniform_int_distribution<uint64_t>(0, record->down - 1)(random_);
        }
        return true;
    }

    // For kinds other than Idle, bytes past `record.up` all count as corrupted. The rest are
    // compared with the up pattern at their offset. With up=100, upGot=90 and a read of 20 bytes,
    // 10 are counted outright and the other 10 are compared.
    void Check(Link& link, const char* data, std::size_t length) {
        if (length == 0) {
            return;
        }
        Tally& tally = owner_.tally_;
        const Connection& record = *link.record;
        std::size_t inside = length;
        if (record.kind != Kind::Idle && link.upGot + length > record.up) {
            inside = record.up > link.upGot ? static_cast<std::size_t>(record.up - link.upGot) : 0;
            tally.corruptedBytes += length - inside;
        }
        tally.corruptedBytes += CountMismatches(UpSeed(record.id), link.upGot, data, inside);
        tally.bytesChecked += inside;
        link.upGot += length;
        // Idle connections echo what they receive, so each received byte is owed back.
        if (record.kind == Kind::Idle) {
            link.owed += length;
        }
    }

    // How far the answer may go now.
    uint64_t AnswerLimit(const Link& link) const {
        // Idle may echo every unanswered byte. Bulk may send up to what has come in, capped at
        // `down`. Short sends nothing until the whole request is in, then the whole answer.
        const Connection& record = *link.record;
        switch (record.kind) {
            case Kind::Idle:
                return link.downSent + link.owed;
            case Kind::Bulk:
                return std::min(record.down, link.upGot);  // as much as came in: paced by the client
            case Kind::Short:
                return link.upGot >= record.up ? record.down : 0;
        }
        return 0;
    }

    // Sends what may go now and carries out the planned fault; false when the connection is gone.
    bool Answer(Link& link) {
        // Nothing is sent before identification, after a stall, or once a short answer is
        // finished.
        if (link.record == nullptr || link.stalled || link.answered) {
            return true;
        }
        const Connection& record = *link.record;
        // Each call with keepalive bytes owed rolls once for a reset. The reset point is the
        // present position, so the owed bytes are never echoed.
        if (record.kind == Kind::Idle && link.owed > 0 && Chance(owner_.plan_.idleResetPerKeepalive)) {
            link.plan = Fault::Reset;
            link.faultAt = link.downSent;
        }
        uint64_t limit = AnswerLimit(link);
        // Capping the limit at the fault point sends exactly `faultAt` bytes before the fault.
        if (link.plan != Fault::None && limit >= link.faultAt) {
            limit = link.faultAt;
        }
        while (link.downSent < limit) {
            std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(limit - link.downSent, kChunk));
            // The answer is the pattern from the connection's down seed at its offset, so the
            // receiver can check it.
            FillPattern(DownSeed(record.id), link.downSent, buffer_, step);
            ssize_t sent = send(link.fd, buffer_, step, MSG_NOSIGNAL);
            // The send buffer is full: ask for EPOLLOUT and resume later from `downSent`.
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                Want(link, true);
                return true;
            }
            if (sent <= 0) {
                return false;
            }
            link.downSent += static_cast<uint64_t>(sent);
            if (record.kind == Kind::Idle) {
                link.owed -= static_cast<uint64_t>(sent);
            }
        }
        // Everything allowed has gone out, so EPOLLOUT is turned off to stop wake-ups while there
        // is nothing to write.
        Want(link, false);
        // The fault happens only once exactly `faultAt` bytes are out; while the limit is lower,
        // the fault waits.
        if (link.plan != Fault::None && link.downSent == link.faultAt) {
            return Misbehave(link);
        }
        if (record.kind == Kind::Short && link.downSent == record.down) {
            shutdown(link.fd, SHUT_WR);  // the relay passes the end on, the client then closes
            link.answered = true;
        }
        return true;
    }

    // Records the fault on the ledger entry and in the tally. A reset removes the link here, so
    // the Link reference must not be used after this call. It returns true so that Run does not
    // drop the link again.
    bool Misbehave(Link& link) {
        link.record->fault = link.plan;
        ++owner_.tally_.faultsDone[static_cast<int>(link.plan)];
        if (link.plan == Fault::Stall) {
            link.stalled = true;  // reads on, never answers again: the relay's idle limit ends it
            return true;
        }
        const int fd = link.fd;
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        Reset(fd);
        links_.erase(fd);
        --owner_.open_;
        return true;
    }

    // Calls epoll_ctl only when the wanted state changes.
    void Want(Link& link, bool writing) {
        if (link.writing == writing) {
            return;
        }
        link.writing = writing;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | (writing ? uint32_t{EPOLLOUT} : 0u);
        event.data.fd = link.fd;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, link.fd, &event);
    }

    // The last proxy's port closes for a moment now and then: connects to it are refused.
    void Flap() {
        const UpstreamPlan& plan = owner_.plan_;
        const std::size_t last = listeners_.size() - 1;
        Clock::time_point now = Clock::now();
        // Accepting first serves every connection whose handshake completed; closing the socket
        // then refuses new connects.
        if (listeners_[last] >= 0 && now >= nextFlap_) {
            // Whatever completed its handshake is served; what comes after is refused.
            AcceptAll(static_cast<int>(last));
            epoll_ctl(epoll_, EPOLL_CTL_DEL, listeners_[last], nullptr);
            close(listeners_[last]);
            listeners_[last] = -1;
            ++owner_.tally_.listenerCloses;
            reopen_ = now + std::chrono::milliseconds(plan.flapClosedMs);
        } else if (listeners_[last] < 0 && now >= reopen_) {
            const Endpoint& endpoint = owner_.endpoints_[last];
            listeners_[last] = Listen(endpoint.ip, endpoint.port);
            if (listeners_[last] < 0) {
                reopen_ = now + std::chrono::milliseconds(50);
                return;
            }
            Watch(listeners_[last], EPOLLIN);
            // The next closing is timed from the reopening, so the closed time does not shorten
            // the open interval.
            nextFlap_ = now + std::chrono::milliseconds(plan.flapEveryMs);
        }
    }

    FaultyUpstream& owner_;
    std::vector<int> listeners_;
    std::mt19937_64 random_;
    int epoll_ = -1;
    std::unordered_map<int, std::unique_ptr<Link>> links_;
    Clock::time_point nextFlap_;
    Clock::time_point reopen_;
    // One buffer serves both reads and sends, since the loop is single-threaded. It lives in the
    // heap-allocated Loop, not on the thread's stack.
    char buffer_[kChunk];
};

FaultyUpstream::FaultyUpstream(const UpstreamPlan& plan, Ledger& ledger, Tally& tally)
    : plan_(plan), ledger_(ledger), tally_(tally) {
    std::vector<int> listeners;
    for (int i = 0; i < plan_.proxies && i < kMaxProxies; ++i) {
        const std::string ip = "127.0.0." + std::to_string(2 + i);
        int fd = Listen(ip, 0);
        if (fd < 0) {
            problem_ = "cannot listen on " + ip + ": " + std::strerror(errno);
            for (int open : listeners) {
                close(open);
            }
            return;
        }
        listeners.push_back(fd);
        endpoints_.push_back({ip, LocalPort(fd)});
    }
    thread_ = std::thread([this, listeners] {
        auto loop = std::make_unique<Loop>(*this, listeners);
        loop->Run();
    });
}

// The loop sees `stopping_` within one 10 ms wait. Its Loop is destroyed as the thread's function
// returns, which closes every socket before join returns.
FaultyUpstream::~FaultyUpstream() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace soak
