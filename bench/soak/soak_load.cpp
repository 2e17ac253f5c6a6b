// The browser side's event loop.
#include "soak_load.h"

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
#include <unordered_set>
#include <vector>

#include "pattern.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
// An idle connection whose keep-alive is not answered within this, or any other connection that
// moves nothing for this long beyond the idle limit, is stuck.
constexpr int64_t kStuckMs = 20000;
// At most this many connections are on their way to the upstream at once (started, not yet seen
// there), so that the load never fills the relay's listen backlog of 32: on a busy machine the
// relay's accepting thread may not run for a while, and Linux answers a full backlog with SYN
// cookies, some of which it later resets, a failure of the kernel's and not of the relay's.
constexpr std::size_t kOpening = 16;
// How much earlier than the idle limit a stalled connection may end: the relay counts from its
// last pass that moved bytes, a moment after the client's last byte.
constexpr int64_t kDropSlackMs = 250;

struct Client {
    int fd = -1;
    Connection* record = nullptr;
    Header header;
    std::size_t headerSent = 0;
    bool connected = false;
    bool established = false;  // idle: the first keep-alive was answered
    bool writing = true;       // EPOLLOUT asked for (it is, while the connect goes on)
    uint64_t upSent = 0;
    uint64_t downGot = 0;
    double upAllowed = 0;  // bytes after the header that may go by now
    int64_t lastActivityMs = 0;
    int64_t waitingSinceMs = -1;  // idle: a keep-alive waits for its answer since then
    int64_t nextKeepaliveMs = 0;
};

}  // namespace

class SoakLoad::Loop {
public:
    explicit Loop(SoakLoad& owner) : owner_(owner), random_(77), start_(Clock::now()) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
    }

    ~Loop() {
        for (auto& [fd, client] : clients_) {
            close(fd);
        }
        close(epoll_);
    }

    void Run() {
        epoll_event events[256];
        int64_t last = NowMs();
        int64_t lastWatch = last;
        int64_t nextShort = last;
        int64_t drainEnd = -1;
        for (;;) {
            int count = epoll_wait(epoll_, events, 256, 5);
            for (int i = 0; i < count; ++i) {
                auto found = clients_.find(events[i].data.fd);
                if (found != clients_.end()) {
                    Handle(*found->second, events[i].events);
                }
            }
            const int64_t now = NowMs();
            const bool stopping = owner_.stopping_;
            if (!stopping) {
                Pace(now - last);
                Arrived();
                for (int started = 0; nextShort <= now && started < 2; ++started) {
                    if (opening_.size() < kOpening) {
                        Start(Kind::Short);
                    } else {
                        ++owner_.shortSkipped_;
                    }
                    nextShort += owner_.plan_.shortEveryMs;
                }
                if (nextShort < now - 100) {
                    // Held up: the exchanges that fell due meanwhile are skipped, not made up for.
                    owner_.shortSkipped_ += (now - nextShort) / owner_.plan_.shortEveryMs;
                    nextShort = now;
                }
                while (bulk_ < owner_.plan_.bulk && opening_.size() < kOpening) {
                    Start(Kind::Bulk);
                }
                while (idle_ < owner_.plan_.idle && opening_.size() < kOpening) {
                    Start(Kind::Idle);
                }
            } else if (drainEnd < 0) {
                drainEnd = now + owner_.plan_.idleLimitMs + 30000;
            }
            last = now;
            KeepAlive(now);
            if (now - lastWatch >= 1000) {
                lastWatch = now;
                Watch(now);
            }
            if (stopping && (Drained() || now >= drainEnd)) {
                CloseAll();
                return;
            }
        }
    }

private:
    int64_t NowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    }

    uint64_t Between(uint64_t low, uint64_t high) {
        return std::uniform_int_distribution<uint64_t>(low, high)(random_);
    }

    void Start(Kind kind) {
        uint64_t up = 0;
        uint64_t down = 0;
        if (kind == Kind::Short) {
            up = Between(16, 2048);
            down = Between(16, 32768);
        } else if (kind == Kind::Bulk) {
            up = down = Between(owner_.plan_.bulkMinBytes, owner_.plan_.bulkMaxBytes);
        }
        Connection& record = owner_.ledger_.Open(kind, up, down);
        auto client = std::make_unique<Client>();
        client->record = &record;
        client->header.id = record.id;
        client->header.kind = kind;
        client->header.up = up;
        client->header.down = down;
        client->lastActivityMs = NowMs();
        if (kind == Kind::Short) {
            client->upAllowed = static_cast<double>(up);
        } else if (kind == Kind::Idle) {
            client->upAllowed = 1;  // the first keep-alive goes with the header
            client->waitingSinceMs = client->lastActivityMs;
        }
        Count(kind, +1);
        opening_.insert(&record);

        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        client->fd = fd;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(owner_.plan_.relayPort));
        if (fd < 0 || (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                       errno != EINPROGRESS)) {
            owner_.tally_.Fail(Failure::ConnectFailed);
            Forget(*client);
            if (fd >= 0) {
                close(fd);
            }
            return;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLOUT;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        clients_[fd] = std::move(client);
    }

    void Count(Kind kind, int step) {
        switch (kind) {
            case Kind::Idle:
                idle_ += step;
                break;
            case Kind::Bulk:
                bulk_ += step;
                owner_.bulk_ += step;
                break;
            case Kind::Short:
                owner_.short_ += step;
                break;
        }
    }

    // Connections the upstream has seen no longer count as on their way.
    void Arrived() {
        for (auto entry = opening_.begin(); entry != opening_.end();) {
            entry = (*entry)->seen ? opening_.erase(entry) : std::next(entry);
        }
    }

    // Takes a client out of the counts (its descriptor is the caller's to close).
    void Forget(Client& client) {
        opening_.erase(client.record);
        Count(client.header.kind, -1);
        if (client.header.kind == Kind::Idle && client.established) {
            --owner_.idle_;
        }
    }

    void Close(int fd) {
        auto found = clients_.find(fd);
        Forget(*found->second);
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        clients_.erase(found);
    }

    void Handle(Client& client, uint32_t events) {
        const int fd = client.fd;
        if (!client.connected) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                owner_.tally_.Fail(Failure::ConnectFailed);
                Close(fd);
                return;
            }
            if ((events & EPOLLOUT) == 0) {
                return;
            }
            client.connected = true;
        }
        if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && !Receive(client)) {
            return;
        }
        if (!Send(client)) {
            Ended(client);
        }
    }

    // Sends what may go now; false when the connection failed.
    bool Send(Client& client) {
        if (!client.connected) {
            return true;
        }
        const Connection& record = *client.record;
        while (client.headerSent < sizeof client.header) {
            const char* bytes = reinterpret_cast<const char*>(&client.header);
            ssize_t sent = send(client.fd, bytes + client.headerSent,
                                sizeof client.header - client.headerSent, MSG_NOSIGNAL);
            if (sent < 0 && errno == EAGAIN) {
                return Want(client, true);
            }
            if (sent <= 0) {
                return false;
            }
            client.headerSent += static_cast<std::size_t>(sent);
        }
        const uint64_t allowed = static_cast<uint64_t>(client.upAllowed);
        while (client.upSent < allowed) {
            std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(allowed - client.upSent, kChunk));
            FillPattern(UpSeed(record.id), client.upSent, buffer_, step);
            ssize_t sent = send(client.fd, buffer_, step, MSG_NOSIGNAL);
            if (sent < 0 && errno == EAGAIN) {
                return Want(client, true);
            }
            if (sent <= 0) {
                return false;
            }
            client.upSent += static_cast<uint64_t>(sent);
            client.lastActivityMs = NowMs();
        }
        return Want(client, false);
    }

    bool Want(Client& client, bool writing) {
        if (client.writing != writing) {
            client.writing = writing;
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP | (writing ? uint32_t{EPOLLOUT} : 0u);
            event.data.fd = client.fd;
            epoll_ctl(epoll_, EPOLL_CTL_MOD, client.fd, &event);
        }
        return true;
    }

    // Reads and checks what has come; false when the client is gone.
    bool Receive(Client& client) {
        Tally& tally = owner_.tally_;
        const Connection& record = *client.record;
        for (int round = 0; round < 4; ++round) {
            ssize_t got = recv(client.fd, buffer_, sizeof buffer_, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return true;
            }
            if (got <= 0) {
                Ended(client);
                return false;
            }
            const std::size_t length = static_cast<std::size_t>(got);
            // An idle connection is owed one byte for each keep-alive; the others their length.
            const uint64_t expected = record.kind == Kind::Idle ? client.upSent : record.down;
            const uint64_t owed = expected > client.downGot ? expected - client.downGot : 0;
            const std::size_t inside = static_cast<std::size_t>(std::min<uint64_t>(length, owed));
            tally.corruptedBytes += length - inside;
            tally.corruptedBytes += CountMismatches(DownSeed(record.id), client.downGot, buffer_, inside);
            tally.bytesChecked += inside;
            client.downGot += length;
            client.lastActivityMs = NowMs();
            if (record.kind == Kind::Idle && client.downGot >= client.upSent) {
                client.waitingSinceMs = -1;
                if (!client.established) {
                    client.established = true;
                    ++owner_.idle_;
                    client.nextKeepaliveMs = client.lastActivityMs + KeepAliveMs();
                }
            }
            if (record.kind == Kind::Bulk && client.downGot >= record.down && client.upSent >= record.up) {
                tally.Serve(Kind::Bulk);
                Close(client.fd);
                return false;
            }
        }
        return true;
    }

    // The relay ended the connection: served, or a failure of some kind.
    void Ended(Client& client) {
        const Connection& record = *client.record;
        Tally& tally = owner_.tally_;
        if (record.kind == Kind::Short && client.downGot == record.down) {
            tally.Serve(Kind::Short);
        } else if (!record.seen) {
            tally.Fail(Failure::Refused);
        } else {
            switch (record.fault.load()) {
                case Fault::Reset:
                    tally.Fail(Failure::UpstreamReset);
                    break;
                case Fault::Stall: {
                    const int64_t idleMs = NowMs() - client.lastActivityMs;
                    if (idleMs < owner_.plan_.idleLimitMs - kDropSlackMs) {
                        tally.Fail(Failure::DroppedEarly);
                    } else {
                        tally.Fail(Failure::UpstreamStall);
                        tally.StallDropped(idleMs);
                    }
                    break;
                }
                case Fault::None:
                    tally.Fail(Failure::Cut);
                    break;
            }
        }
        Close(client.fd);
    }

    int64_t KeepAliveMs() {
        const int64_t base = owner_.plan_.idleLimitMs * 2 / 5;
        return static_cast<int64_t>(
            Between(static_cast<uint64_t>(base * 4 / 5), static_cast<uint64_t>(base)));
    }

    void Pace(int64_t elapsedMs) {
        const double perConnection =
            owner_.plan_.bulkMiBPerSecond * (1 << 20) / 1000.0 / std::max(1, owner_.plan_.bulk);
        // Credit saved up while the loop was held up is capped, so that bytes go out evenly.
        const double step = perConnection * static_cast<double>(std::min<int64_t>(elapsedMs, 100));
        std::vector<Client*> due;
        for (auto& [fd, client] : clients_) {
            if (client->header.kind == Kind::Bulk && client->connected) {
                client->upAllowed =
                    std::min(client->upAllowed + step, static_cast<double>(client->record->up));
                due.push_back(client.get());
            }
        }
        for (Client* client : due) {
            if (!Send(*client)) {
                Ended(*client);
            }
        }
    }

    void KeepAlive(int64_t now) {
        std::vector<Client*> due;
        for (auto& [fd, client] : clients_) {
            if (client->established && client->waitingSinceMs < 0 && now >= client->nextKeepaliveMs) {
                client->upAllowed += 1;
                client->waitingSinceMs = now;
                client->nextKeepaliveMs = now + KeepAliveMs();
                due.push_back(client.get());
            }
        }
        for (Client* client : due) {
            if (!Send(*client)) {
                Ended(*client);
            }
        }
    }

    // Connections that have stopped moving for far too long are stuck; they count as such.
    void Watch(int64_t now) {
        std::vector<int> stuck;
        for (auto& [fd, client] : clients_) {
            const bool idle = client->header.kind == Kind::Idle;
            if ((idle && client->waitingSinceMs >= 0 && now - client->waitingSinceMs > kStuckMs) ||
                (!idle && now - client->lastActivityMs > owner_.plan_.idleLimitMs + kStuckMs)) {
                stuck.push_back(fd);
            }
        }
        for (int fd : stuck) {
            owner_.tally_.Fail(Failure::Hung);
            Close(fd);
        }
        if (owner_.stopping_) {
            // Bulk transfers the upstream knows of are ended here; the others must first arrive
            // there, so that no connection is cut before the upstream could count it.
            std::vector<int> ending;
            for (auto& [fd, client] : clients_) {
                if (client->header.kind == Kind::Bulk && client->record->seen) {
                    ending.push_back(fd);
                }
            }
            for (int fd : ending) {
                ++owner_.tally_.endedByBench;
                Close(fd);
            }
        }
    }

    bool Drained() const {
        for (auto& [fd, client] : clients_) {
            if (client->header.kind != Kind::Idle || !client->established) {
                return false;
            }
        }
        return true;
    }

    void CloseAll() {
        std::vector<int> all;
        for (auto& [fd, client] : clients_) {
            all.push_back(fd);
        }
        for (int fd : all) {
            Client& client = *clients_[fd];
            if (client.header.kind == Kind::Idle && client.established) {
                owner_.tally_.Serve(Kind::Idle);
            } else {
                owner_.tally_.Fail(Failure::Hung);
            }
            Close(fd);
        }
    }

    SoakLoad& owner_;
    std::mt19937_64 random_;
    const Clock::time_point start_;
    int epoll_ = -1;
    std::unordered_map<int, std::unique_ptr<Client>> clients_;
    std::unordered_set<const Connection*> opening_;
    int idle_ = 0;  // idle connections open or being opened
    int bulk_ = 0;
    char buffer_[kChunk];
};

SoakLoad::SoakLoad(const LoadPlan& plan, Ledger& ledger, Tally& tally)
    : plan_(plan), ledger_(ledger), tally_(tally) {
    thread_ = std::thread([this] {
        auto loop = std::make_unique<Loop>(*this);
        loop->Run();
    });
}

SoakLoad::~SoakLoad() {
    Stop();
}

void SoakLoad::Stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

LoadNow SoakLoad::Now() const {
    return LoadNow{idle_, bulk_, short_, shortSkipped_};
}

}  // namespace soak
