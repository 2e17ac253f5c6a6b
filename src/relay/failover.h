// The failover of a browser connection's first request: which connects to make and when, when a
// proxy has failed the request and another may be tried, when the connection belongs to its proxy
// for good, and which error answer the browser gets when no try served it. Pure: the socket code
// (first_request.cpp) feeds it what happened with the clock's readings and carries out the steps
// it answers with, so that a table of cases can test every rule without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the relay keeps of the browser's bytes to send them again to the next proxy; once the
// browser has sent more before the first reply byte, the connection stays with its proxy.
inline constexpr std::size_t kReplayLimitBytes = 65536;
// The most of a proxy's answer to CONNECT that is read to find its end before anything is passed
// back; a head that does not end within it counts as no HTTP answer.
inline constexpr std::size_t kTunnelHeadLimitBytes = 16384;
// The delay after which a connect that has not completed gets a second one to the next proxy
// beside it, as browsers race connects to the addresses of one name.
inline constexpr int32_t kRaceDelayMs = 250;
// The most tries one browser connection can have (RelayTries is 1 to 10).
inline constexpr int kMostTries = 10;

// What the method of the first request line allows. HTTP methods are case-sensitive: "get" is no
// method that a proxy repeats safely.
enum class MethodClass {
    Unknown,     // the browser has not sent the method whole yet
    Repeatable,  // GET, HEAD, OPTIONS, PUT, DELETE, TRACE: the same again has the same effect
    Tunnel,      // CONNECT: the proxy's answer head is read before anything goes back
    Once,        // any other: the proxy may have passed it on already
};

// The method and the target of the first request line, as far as `bytes` (the start of what the
// browser sent) holds them. Each is empty until it is complete (ended by a space).
// A start that cannot be a request line (a control character or a space first, a method too long)
// is of class Once: the proxy may still have passed it on.
struct RequestLine {
    std::string method;
    std::string target;
    MethodClass kind = MethodClass::Unknown;
};
RequestLine ReadRequestLine(std::string_view bytes);

// How a try failed.
enum class TryFailure {
    None,
    Refused,          // the connect was refused
    Unreachable,      // the connect failed otherwise
    ConnectTimedOut,  // no answer to the connect within the connect time-out
    Closed,           // the proxy closed the connection before any byte of its reply
    Reset,            // the proxy reset the connection before any byte of its reply
    NoReply,          // no reply within the first-byte time-out (for CONNECT: no whole head)
    TunnelRefused,    // CONNECT answered with an HTTP status other than 2xx
    NotHttp,          // CONNECT answered with something that is no HTTP status line
    // A SOCKS proxy's handshake, which comes before the request and so is always safe to leave.
    SocksRefused,  // the proxy refused the tunnel (the try's detail says why)
    // The proxy refused the user name and password: a SOCKS proxy in its handshake, or an HTTP
    // proxy that was sent them with a 407 (or a 401 to a CONNECT).
    CredentialsRefused,
    NotSocks,       // the proxy answered with no SOCKS reply
    SocksUnusable,  // the request cannot be put to this proxy (the detail says why)
};

// The limits that one browser connection reads from the settings at its start.
struct FailoverLimits {
    int32_t tries = 3;                   // RelayTries
    int32_t connectTimeOutMs = 5000;     // RelayConnectTimeOut
    int32_t firstByteTimeOutMs = 15000;  // FirstByteTimeOut
    // While the browser has sent nothing at all, how long the connection may stay silent: the
    // idle limit when bDropConnectionTimeout is on, 0 when it is off.
    int64_t silentBrowserLimitMs = 0;
};

enum class StepKind {
    Wait,     // nothing to do until the next event, or until WaitMs has passed
    Connect,  // start try `index`: a connect to the next proxy chosen; then ConnectStarted or NoProxyLeft
    Use,      // try `index` connected first: the browser's bytes go to it from the first one on
    Drop,     // try `index` failed with `failure`: close it and count the failure against its proxy
    Abandon,  // try `index` lost the race to another connect: close it, counting nothing
    Commit,   // the connection stays with the try in use: send it what it has not had, pass the
              // reply bytes read so far to the browser and relay from then on
    Answer,   // no try served the request: answer the browser with `status` (502 or 504) and close
    End,      // the browser has gone, or stayed silent past the idle limit: close everything
};

struct Step {
    StepKind kind = StepKind::Wait;
    int index = -1;  // the try, for Connect, Use, Drop and Abandon
    TryFailure failure = TryFailure::None;
    int status = 0;  // for Answer
};

// One try as the policy saw it.
struct TryRecord {
    enum class State { Connecting, InUse, Failed, Abandoned };
    State state = State::Connecting;
    uint32_t startedMs = 0;
    bool announced = false;     // its Use or Drop step has been given
    bool anythingSent = false;  // a byte of the browser's reached the proxy
    TryFailure failure = TryFailure::None;
    int tunnelStatus = 0;  // the status of a refused CONNECT
    std::string detail;    // a SOCKS proxy's reason
    // The proxy is sent credentials: a 407 from it is a failure.
    bool credentials = false;
};

class FailoverPolicy {
public:
    FailoverPolicy(const FailoverLimits& limits, uint32_t nowMs);

    // Events. A try's events after it failed or was abandoned are ignored.
    // The browser's bytes so far, from the first one (the relay keeps them to send them again);
    // only their count and the first request line are looked at.
    void BrowserSent(std::string_view bytes);
    void BrowserClosed();
    // The answer to a Connect step: the connect of try `index` has begun, or no proxy that this
    // connection has not tried can be chosen.
    void ConnectStarted(int index, uint32_t nowMs);
    void NoProxyLeft();
    void Connected(int index, uint32_t nowMs);
    // Try `index` goes to a proxy that is sent credentials: its reply's status line is read before
    // anything goes back, and a 407 fails the try for every method.
    void SendsCredentials(int index);
    // `detail` says more of a SOCKS failure, for FailureText.
    void ConnectFailed(int index, TryFailure failure, uint32_t nowMs, std::string_view detail = {});
    // Bytes of the browser's went to the try in use.
    void RequestSent(uint32_t nowMs);
    // Every byte the try in use has answered with so far.
    void ReplyReceived(std::string_view bytes);
    // The try in use ended its connection before its reply was taken: closed, or reset.
    void ProxyClosed(bool reset);

    // The next step at `nowMs`. The socket code asks after every event and after every wait, and
    // carries out each step before it asks again, until the answer is Wait (or a final step:
    // Commit, Answer, End, after which nothing else is asked).
    Step Next(uint32_t nowMs);
    // How long the socket code may wait for events before it asks again; -1: no limit.
    int32_t WaitMs(uint32_t nowMs) const;

    const TryRecord& Try(int index) const { return tries_[index]; }
    int TriesStarted() const { return started_; }
    const RequestLine& Request() const { return line_; }
    // Whether the request was not sent again after a failure because its method may not be.
    bool HeldBack() const { return heldBack_; }
    // Whether the try in use has begun a reply that may go to the browser.
    bool ReplyBegun() const { return replyReady_; }

private:
    bool MayStartAnother() const;
    bool MayFailOver(const TryRecord& failed) const;
    void Fail(int index, TryFailure failure, int tunnelStatus = 0, std::string_view detail = {});
    Step Final(Step step);

    FailoverLimits limits_;
    uint32_t startMs_;
    TryRecord tries_[kMostTries];
    int started_ = 0;  // tries begun, each a connect
    int inUse_ = -1;   // the try that connected first, while it has not failed
    bool noProxyLeft_ = false;
    bool browserClosed_ = false;
    bool heldBack_ = false;
    bool finished_ = false;
    Step final_;
    std::size_t browserBytes_ = 0;
    RequestLine line_;
    bool replyReady_ = false;  // what the try in use has answered may go to the browser
    uint32_t lastSentMs_ = 0;  // the browser's latest bytes reached the try in use
    TryFailure lastFailure_ = TryFailure::None;
};

// The few words for a failed try, as the error page and the proxy's health show them: "refused",
// "no answer to connect within 5 s", "answered CONNECT with 403", ...
// A try abandoned for a faster one says so.
std::string FailureText(const TryRecord& record, const FailoverLimits& limits);

// One line of the error page: the proxy and what it did.
struct TriedProxy {
    std::string endpoint;  // "address:port"
    std::string what;      // FailureText
};

// The plain-text body of the error answer: what could not be had, each proxy tried and what it
// did, and what the user can do.
std::string FailoverPageBody(const RequestLine& request, const std::vector<TriedProxy>& tried, bool heldBack);
