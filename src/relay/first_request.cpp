// The socket side of the first request's failover.
#include "relay/first_request.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "net/network_error.h"
#include "relay/connection_log.h"
#include "relay/error_pages.h"
#include "relay/failover.h"
#include "relay/ping_update.h"
#include "relay/selection.h"
#include "relay/socks_upstream.h"
#include "relay/transfer_rate.h"
#include "relay/upstream_access.h"
#include "state/activity_table.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/proxy_health.h"
#include "state/settings.h"

namespace {

// The longest wait without a look at the clock, as the copy loop wakes once a second.
constexpr int kWakeMs = 1000;
// One receive from the browser; what it brings past the replay limit commits the connection.
constexpr std::size_t kReadStepBytes = 16384;
// After an error page: how long the browser may take to close its side, so that what it still
// sends does not make the close a reset that could cost it the page.
constexpr int kLingerWaits = 10;
constexpr int kLingerWaitMs = 100;

// Bytes in one heap block that grows as needed up to a limit; nothing is thrown when memory
// cannot be had.
class Bytes {
public:
    std::size_t size() const { return size_; }
    const char* data() const { return data_.get(); }
    std::string_view view() const { return {data_.get(), size_}; }
    // Room for up to `wanted` more bytes within `limit` in all: where they go, with `room` set to
    // what fits; nullptr when nothing fits or memory cannot be had.
    char* Room(std::size_t wanted, std::size_t limit, std::size_t* room) {
        const std::size_t needed = std::min(size_ + wanted, limit);
        if (needed <= size_) {
            return nullptr;
        }
        if (needed > capacity_) {
            const std::size_t capacity = std::min(std::max(needed, capacity_ * 2), limit);
            std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
            if (!grown) {
                return nullptr;
            }
            if (size_ > 0) {
                std::memcpy(grown.get(), data_.get(), size_);
            }
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        *room = needed - size_;
        return data_.get() + size_;
    }
    void Grew(std::size_t count) { size_ += count; }
    void Clear() { size_ = 0; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One try: the connection to its proxy and what the relay shows and counts for it.
struct Attempt {
    net::Socket socket;
    ProxyEndpoint proxy;
    uint32_t startedMs = 0;
    int32_t connectMs = 0;  // what the connect took, once it completed
    int slot = -1;          // "connecting to ..." while it connects
    std::unique_ptr<InUseGuard> inUse;
    // A SOCKS proxy is connected once its tunnel is open: its handshake runs after the TCP
    // connect, once the browser's head names the target, and the connect time-out covers the
    // connect and the handshake together. It starts again when the proxy had to wait for the
    // browser's head or for the local lookup of the target's name (socks4, socks5): neither is
    // the proxy's doing. The first-byte time-out starts as with any proxy, once the request
    // (the origin-form head, or for a tunnel the browser's first bytes) has gone.
    ProxyAccess access;
    bool tcpConnected = false;
    std::unique_ptr<SocksHandshake> socks;
    std::string early;  // what the target sent straight after the proxy's reply

    ~Attempt() { ActivityTable::Release(slot); }
    void ReleaseLine() {
        ActivityTable::Release(slot);
        slot = -1;
    }
    // Closes the connection and stops counting it.
    void End() {
        ReleaseLine();
        socket.Close();
        inUse.reset();
        socks.reset();
    }
    bool Socks() const { return access.kind != ProxyKind::Http; }
};

void MarkNetworkActivity() {
    if (!networkActivity.load(std::memory_order_relaxed)) {
        networkActivity.store(true, std::memory_order_relaxed);
    }
}

bool IsConnectFailure(TryFailure failure) {
    return failure == TryFailure::Refused || failure == TryFailure::Unreachable ||
           failure == TryFailure::ConnectTimedOut;
}

// A setting in seconds as milliseconds, kept far from overflowing a 32-bit clock difference.
int32_t SecondsToMs(int32_t seconds) {
    return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(seconds) * 1000, 1, INT32_MAX / 4));
}

TryFailure FailureOfSocks(net::SocksFailure failure) {
    switch (failure) {
        case net::SocksFailure::CredentialsRefused:
            return TryFailure::CredentialsRefused;
        case net::SocksFailure::NotSocks:
            return TryFailure::NotSocks;
        case net::SocksFailure::Unusable:
            return TryFailure::SocksUnusable;
        default:
            return TryFailure::SocksRefused;
    }
}

class FirstRequest {
public:
    FirstRequest(RelaySession& session, const FailoverLimits& limits)
        : session_(session), limits_(limits), policy_(limits, NowMs()) {}
    ~FirstRequest() { ActivityTable::Release(transferSlot_); }
    FirstRequest(const FirstRequest&) = delete;
    FirstRequest& operator=(const FirstRequest&) = delete;

    FirstRequestOutcome Run(std::unique_ptr<InUseGuard>& inUse);

private:
    bool StartTry(int index);
    void Use(int index);
    void Drop(int index, TryFailure failure);
    FirstRequestOutcome Commit(int index, std::unique_ptr<InUseGuard>& inUse);
    void Answer(int status);
    bool WaitAndLook(int32_t waitMs);
    void ReadBrowser();
    void ReadReply();
    void SendPending();
    void TakeBrowserBytes();
    bool SendWithin(const net::Socket& socket, const char* data, std::size_t length);
    void TcpConnected(int index);
    void StartSocks(int index);
    void DriveSocks(int index);
    void UseSocks(Attempt& attempt);
    std::string TryText(int index) const;
    void AnswerUnusable();
    void LingerAfterAnswer();

    RelaySession& session_;
    const FailoverLimits limits_;
    FailoverPolicy policy_;
    Attempt tries_[kMostTries];
    int inUse_ = -1;         // the try that the browser's bytes go to
    int transferSlot_ = -1;  // "transfer from ..." while the try in use has not answered
    Bytes browser_;          // everything the browser has sent, to send it again
    std::size_t sent_ = 0;   // of it, what the try in use has had
    bool browserEnded_ = false;
    bool outOfMemory_ = false;  // a buffer could not grow: the connection is refused, closed
    Bytes reply_;               // the head of a tunnel's answer, read to see whether it is a 2xx
    // Through a SOCKS proxy: the target, once the browser's head is whole, and the addresses it
    // resolved to for socks4 (IPv4) and socks5 (either).
    SocksTarget target_;
    bool targetRead_ = false;
    std::string resolved_[2];
    std::string prefix_;  // sent to the try in use before browser_ from sent_ on: the origin-form head
    std::size_t prefixSent_ = 0;
    int unusableStatus_ = 0;  // the request cannot go through a SOCKS proxy: answered with this
    std::string unusable_;
    // For a try in use that is sent credentials: the browser's bytes with them in every head, as
    // this try's own copy (another try's proxy may have others), and what of it is still to go.
    std::unique_ptr<RequestHeads> heads_;
    std::string headsOut_;
    bool unframed_ = false;  // the browser's bytes cannot be framed for the credentials: closed
};

FirstRequestOutcome FirstRequest::Run(std::unique_ptr<InUseGuard>& inUse) {
    // The browser's request is usually there already: it is read before the first connect.
    ReadBrowser();
    if (outOfMemory_) {
        return FirstRequestOutcome::Ended;
    }
    for (;;) {
        if (outOfMemory_ || unframed_) {
            return FirstRequestOutcome::Ended;
        }
        if (unusableStatus_ != 0) {
            AnswerUnusable();
            return FirstRequestOutcome::Ended;
        }
        // A SOCKS proxy that waits for the browser's head (StartSocks) is not timed meanwhile.
        for (int i = 0; i < policy_.TriesStarted(); ++i) {
            if (tries_[i].tcpConnected && !tries_[i].socks &&
                policy_.Try(i).state == TryRecord::State::Connecting) {
                policy_.ConnectStarted(i, NowMs());
            }
        }
        const Step step = policy_.Next(NowMs());
        switch (step.kind) {
            case StepKind::Wait: {
                if (!WaitAndLook(policy_.WaitMs(NowMs()))) {
                    return FirstRequestOutcome::Ended;
                }
                break;
            }
            case StepKind::Connect:
                if (!StartTry(step.index)) {
                    return FirstRequestOutcome::Ended;
                }
                break;
            case StepKind::Use:
                Use(step.index);
                break;
            case StepKind::Drop:
                Drop(step.index, step.failure);
                break;
            case StepKind::Abandon:
                tries_[step.index].End();
                break;
            case StepKind::Commit:
                return Commit(step.index, inUse);
            case StepKind::Answer:
                Answer(step.status);
                return FirstRequestOutcome::Ended;
            case StepKind::End:
                return FirstRequestOutcome::Ended;
        }
    }
}

// False when the connection cannot go on at all (no socket can be had).
bool FirstRequest::StartTry(int index) {
    Attempt& attempt = tries_[index];
    if (index == 0) {
        attempt.proxy = ProxyEndpoint{session_.proxyAddress, session_.proxyPort};
    } else {
        ProxyEndpoint tried[kMostTries];
        for (int i = 0; i < index; ++i) {
            tried[i] = tries_[i].proxy;
        }
        const UpstreamChoice choice = ChooseAnotherUpstream(tried, index);
        if (choice.outcome != ChoiceOutcome::Chosen) {
            policy_.NoProxyLeft();
            return true;
        }
        attempt.proxy = ProxyEndpoint{choice.address, choice.port};
    }
    attempt.inUse.reset(new (std::nothrow) InUseGuard(attempt.proxy.address, attempt.proxy.port));
    attempt.access = UpstreamAccess(attempt.proxy.address, attempt.proxy.port);
    if (SendsCredentials(attempt.access)) {
        policy_.SendsCredentials(index);
    }
    attempt.slot = ActivityTable::Acquire();
    ActivityTable::SetText(
        attempt.slot, ConnectingText(attempt.proxy.address, attempt.proxy.port, AccessLabel(attempt.access)));

    attempt.socket = net::CreateTcpSocket();
    if (!attempt.socket || !net::SetNonBlocking(attempt.socket, true)) {
        ReportNetworkError("Can't create remote socket");
        return false;
    }
    attempt.startedMs = NowMs();
    policy_.ConnectStarted(index, attempt.startedMs);
    if (net::Connect(attempt.socket, attempt.proxy.address, attempt.proxy.port)) {
        attempt.connectMs = MsSince(attempt.startedMs);
        TcpConnected(index);
    } else if (net::LastSocketError() != net::kWouldBlock) {
        const bool refused = net::LastSocketError() == net::kConnRefused;
        policy_.ConnectFailed(index, refused ? TryFailure::Refused : TryFailure::Unreachable, NowMs());
    }
    return true;
}

void FirstRequest::Use(int index) {
    Attempt& attempt = tries_[index];
    UpdatePing(attempt.proxy.address, attempt.proxy.port, attempt.connectMs);
    if (ConnectionsLog != 0) {
        AppendConnectionLog(attempt.proxy.address, attempt.proxy.port, true, attempt.connectMs);
    }
    attempt.ReleaseLine();
    transferSlot_ = ActivityTable::Acquire();
    ActivityTable::SetText(
        transferSlot_, TransferText(attempt.proxy.address, attempt.proxy.port, AccessLabel(attempt.access)));
    inUse_ = index;
    sent_ = 0;
    reply_.Clear();
    prefix_.clear();
    prefixSent_ = 0;
    heads_.reset();
    headsOut_.clear();
    if (attempt.Socks()) {
        UseSocks(attempt);
    } else if (SendsCredentials(attempt.access)) {
        heads_.reset(new (std::nothrow)
                         RequestHeads(BasicAuthorization(attempt.access.user, attempt.access.password)));
        if (!heads_) {
            outOfMemory_ = true;
            return;
        }
    }
    SendPending();
}

void FirstRequest::Drop(int index, TryFailure failure) {
    Attempt& attempt = tries_[index];
    // A proxy that connected and then failed the request failed the browser as a refused one does.
    UpdatePing(attempt.proxy.address, attempt.proxy.port, kFailedConnectMs);
    if (ConnectionsLog != 0 && IsConnectFailure(failure)) {
        AppendConnectionLog(attempt.proxy.address, attempt.proxy.port, false, 0);
    }
    NoteProxyFailure(attempt.proxy.address, attempt.proxy.port, TryText(index));
    attempt.End();
    if (index == inUse_) {
        inUse_ = -1;
        ActivityTable::Release(transferSlot_);
        transferSlot_ = -1;
    }
}

FirstRequestOutcome FirstRequest::Commit(int index, std::unique_ptr<InUseGuard>& inUse) {
    Attempt& attempt = tries_[index];
    // The copy loop sends with a time-out on a blocking socket.
    if (!net::SetNonBlocking(attempt.socket, false) ||
        !SendWithin(attempt.socket, prefix_.data() + prefixSent_, prefix_.size() - prefixSent_)) {
        return FirstRequestOutcome::Ended;
    }
    if (heads_) {
        TakeBrowserBytes();
        if (unframed_ || !SendWithin(attempt.socket, headsOut_.data(), headsOut_.size())) {
            return FirstRequestOutcome::Ended;
        }
        headsOut_.clear();
    } else if (!SendWithin(attempt.socket, browser_.data() + sent_, browser_.size() - sent_)) {
        return FirstRequestOutcome::Ended;
    }
    // A tunnel's head has been read to judge it; any other reply is still queued for the copy loop.
    if (reply_.size() > 0 && !SendWithin(session_.browserSocket, reply_.data(), reply_.size())) {
        return FirstRequestOutcome::Ended;
    }
    // A tunnel's head has reached the browser now; any other reply, and the reply of a connection
    // committed for the size of its request alone, does so in the copy loop.
    if (reply_.size() > 0) {
        NoteProxySuccess(attempt.proxy.address, attempt.proxy.port);
    }
    session_.replyAwaited = reply_.size() == 0;
    ActivityTable::Release(transferSlot_);
    transferSlot_ = -1;
    session_.upstreamSocket = std::move(attempt.socket);
    session_.proxyAddress = attempt.proxy.address;
    session_.proxyPort = attempt.proxy.port;
    session_.requestHeads = std::move(heads_);
    session_.accessLabel = AccessLabel(attempt.access);
    inUse = std::move(attempt.inUse);
    return FirstRequestOutcome::Committed;
}

void FirstRequest::Answer(int status) {
    std::vector<TriedProxy> tried;
    for (int i = 0; i < policy_.TriesStarted(); ++i) {
        const TryRecord& record = policy_.Try(i);
        if (record.state == TryRecord::State::Failed || record.state == TryRecord::State::Abandoned) {
            tried.push_back(
                {net::DottedAddress(tries_[i].proxy.address) + ":" + std::to_string(tries_[i].proxy.port),
                 TryText(i)});
        }
    }
    const std::string body = FailoverPageBody(policy_.Request(), tried, policy_.HeldBack());
    const std::string response =
        HttpErrorResponse(status, status == 504 ? "Gateway Timeout" : "Bad Gateway", body);
    if (!SendWithin(session_.browserSocket, response.data(), response.size())) {
        return;
    }
    LingerAfterAnswer();
}

void FirstRequest::LingerAfterAnswer() {
    net::ShutdownSend(session_.browserSocket);
    char discard[4096];
    for (int i = 0; i < kLingerWaits && !browserEnded_; ++i) {
        if (net::WaitReady(session_.browserSocket, false, kLingerWaitMs) == net::Readiness::Ready) {
            const ssize_t got = net::ReceiveNow(session_.browserSocket, discard, sizeof discard);
            browserEnded_ = got == 0 || (got < 0 && net::LastSocketError() != net::kWouldBlock);
        }
    }
}

// A connect has completed: an HTTP proxy's try is connected, a SOCKS proxy's handshake begins.
void FirstRequest::TcpConnected(int index) {
    Attempt& attempt = tries_[index];
    if (!attempt.Socks()) {
        policy_.Connected(index, NowMs());
        return;
    }
    attempt.tcpConnected = true;
    StartSocks(index);
}

// Starts the handshake once the browser's head names the target. A request that no SOCKS proxy can
// carry, or a name that cannot be resolved, is answered at once: no proxy is to blame for it.
void FirstRequest::StartSocks(int index) {
    Attempt& attempt = tries_[index];
    if (!targetRead_) {
        std::string problem;
        switch (ReadSocksTarget(browser_.view(), target_, problem)) {
            case TargetRead::Incomplete:
                // The proxy is not to blame for the browser's silence (a browser opens connections
                // ahead of its requests): the connect time-out starts again when the head is whole.
                policy_.ConnectStarted(index, NowMs());
                return;
            case TargetRead::Unusable:
                unusableStatus_ = 400;
                unusable_ = problem;
                return;
            case TargetRead::Ready:
                targetRead_ = true;
                break;
        }
        policy_.ConnectStarted(index, NowMs());
    }
    std::string host = target_.host;
    const ProxyKind kind = attempt.access.kind;
    if (kind == ProxyKind::Socks4 || kind == ProxyKind::Socks5) {
        // The lookup happens once for the connection, bounded by the connect time-out.
        const bool ipv6 = kind == ProxyKind::Socks5;
        std::string& resolved = resolved_[ipv6 ? 1 : 0];
        if (resolved.empty()) {
            std::string problem;
            resolved = ResolveForSocks(host, ipv6, limits_.connectTimeOutMs, problem);
            if (resolved.empty()) {
                unusableStatus_ = 502;
                unusable_ = problem;
                return;
            }
            // The lookup is not the proxy's time.
            policy_.ConnectStarted(index, NowMs());
        }
        host = resolved;
    }
    attempt.socks.reset(new (std::nothrow) SocksHandshake(attempt.access, host, target_.port));
    if (!attempt.socks) {
        outOfMemory_ = true;
        return;
    }
    DriveSocks(index);
}

void FirstRequest::DriveSocks(int index) {
    Attempt& attempt = tries_[index];
    switch (attempt.socks->Step(attempt.socket, attempt.early)) {
        case SocksHandshake::Progress::Waiting:
            return;
        case SocksHandshake::Progress::Done:
            MarkNetworkActivity();
            policy_.Connected(index, NowMs());
            return;
        case SocksHandshake::Progress::Failed: {
            const net::SocksClient& client = attempt.socks->Client();
            policy_.ConnectFailed(index, FailureOfSocks(client.Failure()), NowMs(), client.Reason());
            return;
        }
        case SocksHandshake::Progress::Closed:
        case SocksHandshake::Progress::Reset:
            policy_.ConnectFailed(index, TryFailure::Closed, NowMs(), "during the SOCKS handshake");
            return;
    }
}

// The tunnel is open: a CONNECT is answered by the relay itself, and nothing of its head goes to
// the target; a plain request goes in origin form.
void FirstRequest::UseSocks(Attempt& attempt) {
    sent_ = target_.headBytes;
    std::string reply = target_.tunnel ? std::string(kTunnelEstablished) : std::string();
    reply += attempt.early;
    if (!target_.tunnel) {
        prefix_ = target_.head;
    }
    if (!reply.empty()) {
        std::size_t room = 0;
        char* into = reply_.Room(reply.size(), reply.size(), &room);
        if (into == nullptr) {
            outOfMemory_ = true;
            return;
        }
        std::memcpy(into, reply.data(), reply.size());
        reply_.Grew(reply.size());
        policy_.ReplyReceived(reply_.view());
    }
}

// FailureText, with a SOCKS proxy's silence named as such.
std::string FirstRequest::TryText(int index) const {
    const TryRecord& record = policy_.Try(index);
    if (record.state == TryRecord::State::Failed && record.failure == TryFailure::ConnectTimedOut &&
        tries_[index].tcpConnected) {
        return "no SOCKS answer within " +
               FailureText(record, limits_).substr(sizeof "no answer to connect within");
    }
    return FailureText(record, limits_);
}

// The browser's request cannot go through a SOCKS proxy as it is: a 400 (or, for a name that
// does not resolve, a 502) that says why.
void FirstRequest::AnswerUnusable() {
    const std::string body = "Quillon could not send \"" + policy_.Request().method + " " +
                             policy_.Request().target + "\" through a SOCKS proxy.\n\n" + unusable_ + "\n";
    const std::string response =
        HttpErrorResponse(unusableStatus_, unusableStatus_ == 400 ? "Bad Request" : "Bad Gateway", body);
    if (SendWithin(session_.browserSocket, response.data(), response.size())) {
        LingerAfterAnswer();
    }
}

// Waits for what the policy waits for and tells it what happened; false when the connection cannot
// go on (the wait failed, or memory ran out).
bool FirstRequest::WaitAndLook(int32_t waitMs) {
    net::WaitItem items[kMostTries + 2];
    int owners[kMostTries + 2];  // the try of each item; -1 for the browser
    int count = 0;
    const bool readBrowser = !browserEnded_ && browser_.size() <= kReplayLimitBytes;
    if (readBrowser) {
        items[count] = net::WaitItem{&session_.browserSocket, true, false};
        owners[count++] = -1;
    }
    for (int i = 0; i < policy_.TriesStarted(); ++i) {
        const TryRecord::State state = policy_.Try(i).state;
        if (state == TryRecord::State::Connecting && tries_[i].socks) {
            items[count] = net::WaitItem{&tries_[i].socket, true, tries_[i].socks->Sending()};
            owners[count++] = i;
        } else if (state == TryRecord::State::Connecting && tries_[i].socket && !tries_[i].tcpConnected) {
            items[count] = net::WaitItem{&tries_[i].socket, false, true};
            owners[count++] = i;
        } else if (i == inUse_) {
            const bool unsent = prefixSent_ < prefix_.size() || sent_ < browser_.size() || !headsOut_.empty();
            items[count] = net::WaitItem{&tries_[i].socket, true, unsent};
            owners[count++] = i;
        }
    }
    const int timeoutMs = waitMs < 0 ? kWakeMs : std::min<int32_t>(waitMs, kWakeMs);
    const int ready = net::WaitForEvents(items, count, timeoutMs);
    if (ready < 0) {
        ReportNetworkError("Error in select()");
        return false;
    }
    if (ready == 0) {
        return true;
    }
    for (int k = 0; k < count; ++k) {
        const int i = owners[k];
        if (i < 0 || i == inUse_) {
            continue;
        }
        Attempt& attempt = tries_[i];
        if (attempt.socks) {
            if (items[k].readable || items[k].writable) {
                DriveSocks(i);
            }
            continue;
        }
        if (!items[k].writable) {
            continue;
        }
        const int error = net::PendingError(attempt.socket);
        if (error == 0) {
            attempt.connectMs = MsSince(attempt.startedMs);
            TcpConnected(i);
        } else {
            policy_.ConnectFailed(
                i, error == net::kConnRefused ? TryFailure::Refused : TryFailure::Unreachable, NowMs());
        }
    }
    for (int k = 0; k < count; ++k) {
        if (owners[k] < 0 && items[k].readable) {
            ReadBrowser();
        } else if (owners[k] >= 0 && owners[k] == inUse_) {
            if (items[k].writable) {
                SendPending();
            }
            if (items[k].readable && inUse_ >= 0) {
                ReadReply();
            }
        }
    }
    return !outOfMemory_ && !unframed_;
}

void FirstRequest::ReadBrowser() {
    if (browserEnded_ || browser_.size() > kReplayLimitBytes) {
        return;
    }
    std::size_t room = 0;
    char* into = browser_.Room(kReadStepBytes, kReplayLimitBytes + kReadStepBytes, &room);
    if (into == nullptr) {
        outOfMemory_ = true;
        return;
    }
    const ssize_t got = net::ReceiveNow(session_.browserSocket, into, room);
    if (got < 0 && net::LastSocketError() == net::kWouldBlock) {
        return;
    }
    if (got <= 0) {
        browserEnded_ = true;
        policy_.BrowserClosed();
        return;
    }
    MarkNetworkActivity();
    browser_.Grew(static_cast<std::size_t>(got));
    policy_.BrowserSent(browser_.view());
    // SOCKS proxies connected before the head was whole start their handshake now.
    for (int i = 0; i < policy_.TriesStarted(); ++i) {
        if (tries_[i].tcpConnected && !tries_[i].socks &&
            policy_.Try(i).state == TryRecord::State::Connecting) {
            StartSocks(i);
        }
    }
    SendPending();
}

void FirstRequest::ReadReply() {
    const net::Socket& socket = tries_[inUse_].socket;
    // A proxy that is sent credentials may refuse them: its status line is read like a tunnel's head.
    if (policy_.Request().kind != MethodClass::Tunnel && !policy_.Try(inUse_).credentials) {
        // Only whether a reply has begun matters: its bytes stay queued for the copy loop.
        char first;
        const ssize_t got = net::PeekNow(socket, &first, 1);
        if (got > 0) {
            policy_.ReplyReceived(std::string_view(&first, 1));
        } else if (got == 0 || net::LastSocketError() != net::kWouldBlock) {
            policy_.ProxyClosed(got < 0);
        }
        return;
    }
    std::size_t room = 0;
    char* into = reply_.Room(kTunnelHeadLimitBytes, kTunnelHeadLimitBytes, &room);
    if (into == nullptr) {
        outOfMemory_ = true;
        return;
    }
    const ssize_t got = net::ReceiveNow(socket, into, room);
    if (got > 0) {
        MarkNetworkActivity();
        reply_.Grew(static_cast<std::size_t>(got));
        policy_.ReplyReceived(reply_.view());
    } else if (got == 0 || net::LastSocketError() != net::kWouldBlock) {
        policy_.ProxyClosed(got < 0);
    }
}

// For a try that is sent credentials: the browser's bytes not yet read go through the try's
// request-head reader into what is to go to it. Bytes that cannot be framed end the connection:
// a proxy that has had no reply yet cannot have served a request of it either.
void FirstRequest::TakeBrowserBytes() {
    if (sent_ < browser_.size()) {
        const RequestHeads::Status status = heads_->Feed(browser_.view().substr(sent_), headsOut_);
        sent_ = browser_.size();
        unframed_ = status == RequestHeads::Status::Broken || status == RequestHeads::Status::TooLong;
    }
}

void FirstRequest::SendPending() {
    if (inUse_ >= 0 && prefixSent_ < prefix_.size()) {
        const uint32_t sentAtMs = NowMs();
        const ssize_t sent =
            net::Send(tries_[inUse_].socket, prefix_.data() + prefixSent_, prefix_.size() - prefixSent_);
        if (sent > 0) {
            prefixSent_ += static_cast<std::size_t>(sent);
            policy_.RequestSent(sentAtMs);
        } else if (sent < 0 && net::LastSocketError() != net::kWouldBlock) {
            policy_.ProxyClosed(net::LastSocketError() == net::kConnReset);
        }
        if (prefixSent_ < prefix_.size()) {
            return;
        }
    }
    if (inUse_ < 0 || outOfMemory_ || unframed_) {
        return;
    }
    if (heads_) {
        TakeBrowserBytes();
    }
    // `sent_` counts the browser's bytes that went to the try; with credentials, those that went
    // through its reader, whose output goes out from headsOut_.
    const char* data = heads_ ? headsOut_.data() : browser_.data() + sent_;
    const std::size_t length = heads_ ? headsOut_.size() : browser_.size() - sent_;
    if (length == 0) {
        return;
    }
    // The time is taken before the send: once the bytes are out, the proxy may answer (or a
    // watcher may see them arrive) before this thread runs again, and a later reading would
    // give the proxy more than its time for the first byte.
    const uint32_t sentAtMs = NowMs();
    const ssize_t sent = net::Send(tries_[inUse_].socket, data, length);
    if (sent > 0) {
        if (heads_) {
            headsOut_.erase(0, static_cast<std::size_t>(sent));
        } else {
            sent_ += static_cast<std::size_t>(sent);
        }
        policy_.RequestSent(sentAtMs);
    } else if (sent < 0 && net::LastSocketError() != net::kWouldBlock) {
        policy_.ProxyClosed(net::LastSocketError() == net::kConnReset);
    }
}

// Sends everything on a blocking socket, giving up after as long without progress as a proxy
// may take for its first byte, or on quitFlag.
bool FirstRequest::SendWithin(const net::Socket& socket, const char* data, std::size_t length) {
    if (length == 0) {
        return true;
    }
    net::SetSendTimeout(socket, kWakeMs);
    int32_t stalledMs = 0;
    while (length > 0) {
        const ssize_t sent = net::Send(socket, data, length);
        if (sent > 0) {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            stalledMs = 0;
            continue;
        }
        if (sent == 0 || net::LastSocketError() != net::kWouldBlock || quitFlag) {
            return false;
        }
        stalledMs += kWakeMs;
        if (stalledMs >= limits_.firstByteTimeOutMs) {
            return false;
        }
    }
    return true;
}

}  // namespace

FirstRequestOutcome RunFirstRequest(RelaySession& session, std::unique_ptr<InUseGuard>& inUse) {
    FailoverLimits limits;
    limits.tries = std::clamp<int32_t>(RelayTries.load(), 1, kMostTries);
    limits.connectTimeOutMs = SecondsToMs(RelayConnectTimeOut.load());
    limits.firstByteTimeOutMs = SecondsToMs(FirstByteTimeOut.load());
    limits.silentBrowserLimitMs =
        bDropConnectionTimeout != 0 ? static_cast<int64_t>(DropConnectionTimeout.load()) * 1000 : 0;
    // The policy's buffers and sockets live on the heap: a relay thread's stack is small.
    std::unique_ptr<FirstRequest> request(new (std::nothrow) FirstRequest(session, limits));
    if (!request) {
        return FirstRequestOutcome::Ended;
    }
    return request->Run(inUse);
}
