// The failover policy of a browser connection's first request.
#include "relay/failover.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "relay/request_heads.h"

namespace {

// Longer than any method a proxy knows; a start without a space by then is no request line.
constexpr std::size_t kLongestMethod = 24;
// What the error page shows of a target at most.
constexpr std::size_t kShownTarget = 200;

MethodClass ClassOfMethod(std::string_view method) {
    for (std::string_view repeatable : {"GET", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE"}) {
        if (method == repeatable) {
            return MethodClass::Repeatable;
        }
    }
    return method == "CONNECT" ? MethodClass::Tunnel : MethodClass::Once;
}

// The status of an HTTP status line at the start of `head` ("HTTP/1.1 200 ..."), 0 when the start
// is no such line.
int StatusOf(std::string_view head) {
    if (head.size() < 12 || head.substr(0, 5) != "HTTP/") {
        return 0;
    }
    std::size_t at = 5;
    while (at < head.size() && (std::isdigit(static_cast<unsigned char>(head[at])) || head[at] == '.')) {
        ++at;
    }
    if (at == 5 || at + 4 > head.size() || head[at] != ' ') {
        return 0;
    }
    int status = 0;
    for (std::size_t i = at + 1; i < at + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(head[i]))) {
            return 0;
        }
        status = status * 10 + (head[i] - '0');
    }
    const bool ended =
        at + 4 == head.size() || head[at + 4] == ' ' || head[at + 4] == '\r' || head[at + 4] == '\n';
    return ended && status >= 100 ? status : 0;
}

// Seconds as the settings give them, in the fewest digits ("5", "1.5", "0.25").
std::string Seconds(int32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

// The target as the page shows it: printable characters only, cut to a length that fits a line.
std::string Shown(std::string_view text) {
    std::string shown;
    for (char c : text.substr(0, kShownTarget)) {
        const unsigned char u = static_cast<unsigned char>(c);
        shown += u >= 32 && u < 127 ? c : '?';
    }
    if (text.size() > kShownTarget) {
        shown += "...";
    }
    return shown;
}

}  // namespace

RequestLine ReadRequestLine(std::string_view bytes) {
    RequestLine line;
    std::size_t at = 0;
    while (at < bytes.size() && at <= kLongestMethod && IsTokenChar(bytes[at])) {
        ++at;
    }
    if (at == bytes.size() && at <= kLongestMethod) {
        return line;  // the method may go on
    }
    if (at == 0 || at > kLongestMethod || bytes[at] != ' ') {
        line.kind = MethodClass::Once;
        return line;
    }
    line.method = std::string(bytes.substr(0, at));
    line.kind = ClassOfMethod(line.method);
    const std::size_t targetAt = at + 1;
    const std::size_t end = bytes.find_first_of(" \r\n", targetAt);
    if (end != std::string_view::npos) {
        line.target = std::string(bytes.substr(targetAt, std::min(end - targetAt, kShownTarget + 1)));
    }
    return line;
}

FailoverPolicy::FailoverPolicy(const FailoverLimits& limits, uint32_t nowMs)
    : limits_(limits), startMs_(nowMs) {
    limits_.tries = std::clamp(limits_.tries, 1, kMostTries);
}

void FailoverPolicy::BrowserSent(std::string_view bytes) {
    browserBytes_ = bytes.size();
    // Read again only until the line is known: its method and target, or that it is none.
    const bool known = line_.kind != MethodClass::Unknown && (line_.method.empty() || !line_.target.empty());
    if (!known && bytes.size() <= kReplayLimitBytes) {
        line_ = ReadRequestLine(bytes);
    }
}

void FailoverPolicy::BrowserClosed() {
    browserClosed_ = true;
}

void FailoverPolicy::ConnectStarted(int index, uint32_t nowMs) {
    if (index >= 0 && index < started_) {
        tries_[index].startedMs = nowMs;
    }
}

void FailoverPolicy::NoProxyLeft() {
    // The Connect step that asked for it did not begin a try.
    --started_;
    noProxyLeft_ = true;
}

void FailoverPolicy::Connected(int index, uint32_t) {
    if (index < 0 || index >= started_ || tries_[index].state != TryRecord::State::Connecting ||
        inUse_ >= 0) {
        return;  // one that connects after another won is abandoned by Next
    }
    tries_[index].state = TryRecord::State::InUse;
    inUse_ = index;
}

void FailoverPolicy::SendsCredentials(int index) {
    if (index >= 0 && index < started_) {
        tries_[index].credentials = true;
    }
}

void FailoverPolicy::ConnectFailed(int index, TryFailure failure, uint32_t, std::string_view detail) {
    if (index >= 0 && index < started_ && tries_[index].state == TryRecord::State::Connecting) {
        Fail(index, failure, 0, detail);
    }
}

void FailoverPolicy::RequestSent(uint32_t nowMs) {
    if (inUse_ >= 0) {
        tries_[inUse_].anythingSent = true;
        lastSentMs_ = nowMs;
    }
}

void FailoverPolicy::ReplyReceived(std::string_view bytes) {
    if (inUse_ < 0 || bytes.empty() || replyReady_) {
        return;
    }
    const bool credentials = tries_[inUse_].credentials;
    if (line_.kind != MethodClass::Tunnel) {
        // A proxy that refused its credentials has not passed the request on, whatever its method,
        // and its 407 would ask the browser for credentials that the user gave Quillon.
        if (credentials) {
            const std::size_t lineEnd = bytes.find('\n');
            if (lineEnd == std::string_view::npos && bytes.size() < kTunnelHeadLimitBytes &&
                std::string_view("HTTP/").substr(0, std::min<std::size_t>(bytes.size(), 5)) ==
                    bytes.substr(0, 5)) {
                return;  // the status line may still say 407
            }
            if (StatusOf(bytes.substr(0, lineEnd)) == 407) {
                Fail(inUse_, TryFailure::CredentialsRefused);
                return;
            }
        }
        replyReady_ = true;
        return;
    }
    // A tunnel's answer must be seen whole before anything goes back: a proxy's own 403 to a
    // CONNECT would otherwise reach the browser as the answer of the site.
    const std::size_t start = std::min<std::size_t>(bytes.size(), 5);
    if (bytes.substr(0, start) != std::string_view("HTTP/").substr(0, start)) {
        Fail(inUse_, TryFailure::NotHttp);
        return;
    }
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= kTunnelHeadLimitBytes) {
            Fail(inUse_, TryFailure::NotHttp);
        }
        return;
    }
    const int status = StatusOf(bytes.substr(0, end + 2));
    if (status == 0) {
        Fail(inUse_, TryFailure::NotHttp);
    } else if ((status == 407 || status == 401) && credentials) {
        // No site can answer before its tunnel is there: a 401 is the proxy's too (tinyproxy
        // answers credentials it does not know so).
        Fail(inUse_, TryFailure::CredentialsRefused);
    } else if (status < 200 || status > 299) {
        Fail(inUse_, TryFailure::TunnelRefused, status);
    } else {
        replyReady_ = true;
    }
}

void FailoverPolicy::ProxyClosed(bool reset) {
    // Bytes it sent before it closed are its reply all the same.
    if (inUse_ >= 0 && !replyReady_) {
        Fail(inUse_, reset ? TryFailure::Reset : TryFailure::Closed);
    }
}

bool FailoverPolicy::MayStartAnother() const {
    return started_ < limits_.tries && !noProxyLeft_;
}

bool FailoverPolicy::MayFailOver(const TryRecord& failed) const {
    switch (failed.failure) {
        case TryFailure::Refused:
        case TryFailure::Unreachable:
        case TryFailure::ConnectTimedOut:
        case TryFailure::CredentialsRefused:
            return true;
        default:
            // A proxy that has not had a byte of the request cannot have passed it on.
            return !failed.anythingSent || line_.kind == MethodClass::Repeatable ||
                   line_.kind == MethodClass::Tunnel;
    }
}

void FailoverPolicy::Fail(int index, TryFailure failure, int tunnelStatus, std::string_view detail) {
    TryRecord& record = tries_[index];
    record.state = TryRecord::State::Failed;
    record.failure = failure;
    record.tunnelStatus = tunnelStatus;
    record.detail = std::string(detail);
    record.announced = false;
    lastFailure_ = failure;
    if (index == inUse_) {
        inUse_ = -1;
        replyReady_ = false;
        if (!MayFailOver(record)) {
            heldBack_ = true;
        }
    }
}

Step FailoverPolicy::Final(Step step) {
    finished_ = true;
    final_ = step;
    return step;
}

Step FailoverPolicy::Next(uint32_t nowMs) {
    if (finished_) {
        return final_;
    }
    // Every failure is counted against its proxy, whatever happens next.
    for (int i = 0; i < started_; ++i) {
        TryRecord& record = tries_[i];
        if (record.state == TryRecord::State::Failed && !record.announced) {
            record.announced = true;
            return Step{StepKind::Drop, i, record.failure};
        }
    }
    if (browserClosed_) {
        return Final(Step{StepKind::End});
    }
    for (int i = 0; i < started_; ++i) {
        const TryRecord& record = tries_[i];
        if (record.state == TryRecord::State::Connecting &&
            static_cast<int32_t>(nowMs - record.startedMs) >= limits_.connectTimeOutMs) {
            Fail(i, TryFailure::ConnectTimedOut);
            return Next(nowMs);
        }
    }
    if (inUse_ >= 0 && tries_[inUse_].anythingSent && !replyReady_ &&
        static_cast<int32_t>(nowMs - lastSentMs_) >= limits_.firstByteTimeOutMs) {
        Fail(inUse_, TryFailure::NoReply);
        return Next(nowMs);
    }
    if (browserBytes_ == 0 && limits_.silentBrowserLimitMs > 0 &&
        static_cast<int32_t>(nowMs - startMs_) > limits_.silentBrowserLimitMs) {
        return Final(Step{StepKind::End});
    }

    if (inUse_ >= 0) {
        for (int i = 0; i < started_; ++i) {
            if (tries_[i].state == TryRecord::State::Connecting) {
                tries_[i].state = TryRecord::State::Abandoned;
                return Step{StepKind::Abandon, i};
            }
        }
        if (!tries_[inUse_].announced) {
            tries_[inUse_].announced = true;
            return Step{StepKind::Use, inUse_};
        }
        if (replyReady_ || browserBytes_ > kReplayLimitBytes) {
            return Final(Step{StepKind::Commit, inUse_});
        }
        return Step{};
    }

    int newest = -1;
    for (int i = 0; i < started_; ++i) {
        if (tries_[i].state == TryRecord::State::Connecting) {
            newest = i;
        }
    }
    if (!heldBack_ && MayStartAnother() &&
        (newest < 0 || static_cast<int32_t>(nowMs - tries_[newest].startedMs) >= kRaceDelayMs)) {
        const int index = started_++;
        tries_[index] = TryRecord{};
        tries_[index].startedMs = nowMs;
        return Step{StepKind::Connect, index};
    }
    if (newest < 0) {
        const bool timedOut =
            lastFailure_ == TryFailure::ConnectTimedOut || lastFailure_ == TryFailure::NoReply;
        return Final(Step{StepKind::Answer, -1, lastFailure_, timedOut ? 504 : 502});
    }
    return Step{};
}

int32_t FailoverPolicy::WaitMs(uint32_t nowMs) const {
    if (finished_) {
        return -1;
    }
    int64_t soonest = -1;
    auto consider = [&](uint32_t fromMs, int64_t afterMs) {
        const int64_t left = afterMs - static_cast<int32_t>(nowMs - fromMs);
        const int64_t bounded = std::max<int64_t>(left, 0);
        soonest = soonest < 0 ? bounded : std::min(soonest, bounded);
    };
    int newest = -1;
    for (int i = 0; i < started_; ++i) {
        if (tries_[i].state == TryRecord::State::Connecting) {
            consider(tries_[i].startedMs, limits_.connectTimeOutMs);
            newest = i;
        }
    }
    if (newest >= 0 && inUse_ < 0 && MayStartAnother()) {
        consider(tries_[newest].startedMs, kRaceDelayMs);
    }
    if (inUse_ >= 0 && tries_[inUse_].anythingSent && !replyReady_) {
        consider(lastSentMs_, limits_.firstByteTimeOutMs);
    }
    if (browserBytes_ == 0 && limits_.silentBrowserLimitMs > 0) {
        consider(startMs_, limits_.silentBrowserLimitMs + 1);
    }
    return static_cast<int32_t>(std::min<int64_t>(soonest, INT32_MAX));
}

std::string FailureText(const TryRecord& record, const FailoverLimits& limits) {
    if (record.state == TryRecord::State::Abandoned) {
        return "had not answered the connect when another proxy did";
    }
    switch (record.failure) {
        case TryFailure::Refused:
            return "refused";
        case TryFailure::Unreachable:
            return "could not be reached";
        case TryFailure::ConnectTimedOut:
            return "no answer to connect within " + Seconds(limits.connectTimeOutMs) + " s";
        case TryFailure::Closed:
            return record.detail.empty() ? "closed without a reply" : "closed " + record.detail;
        case TryFailure::Reset:
            return "reset before a reply";
        case TryFailure::NoReply:
            return "no reply within " + Seconds(limits.firstByteTimeOutMs) + " s";
        case TryFailure::TunnelRefused:
            return "answered CONNECT with " + std::to_string(record.tunnelStatus);
        case TryFailure::NotHttp:
            return "answered CONNECT with no HTTP reply";
        case TryFailure::SocksRefused:
            return "refused the tunnel: " + record.detail;
        case TryFailure::CredentialsRefused:
            return "credentials refused";
        case TryFailure::NotSocks:
            return "answered with no SOCKS reply";
        case TryFailure::SocksUnusable:
            return "could not be asked: " + record.detail;
        case TryFailure::None:
            break;
    }
    return "failed";
}

std::string FailoverPageBody(const RequestLine& request, const std::vector<TriedProxy>& tried,
                             bool heldBack) {
    std::string what = "the request";
    if (!request.method.empty()) {
        what =
            "\"" + Shown(request.method) + (request.target.empty() ? "" : " " + Shown(request.target)) + "\"";
    }
    std::string body;
    if (heldBack) {
        body = "The proxy took " + what +
               " and gave no reply. Quillon did not send it again through another proxy: the proxy may "
               "have passed it on already, and a request like this one must not be carried out twice.\n";
    } else {
        body = "No proxy gave a reply to " + what + ".\n";
    }
    body += "\nProxies tried:\n";
    for (const TriedProxy& proxy : tried) {
        body += "  " + proxy.endpoint + "  " + proxy.what + "\n";
    }
    body +=
        "\nCheck all proxies to find the ones that work now (\"Check all proxies\" in Quillon, or tessel "
        "--check), or import a fresh list of proxies.\n";
    return body;
}
