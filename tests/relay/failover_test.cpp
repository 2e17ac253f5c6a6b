// The failover policy of a browser connection's first request, driven by events and a clock of the
// test's own: no socket, no waiting.
#include "relay/failover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kStart = 0xFFFFF000u;  // near the wrap of the clock, which no rule may mind

FailoverLimits Limits(int32_t tries = 3) {
    FailoverLimits limits;
    limits.tries = tries;
    limits.connectTimeOutMs = 5000;
    limits.firstByteTimeOutMs = 15000;
    return limits;
}

// The browser's bytes: a request of `method` padded with a body to `size` bytes in all.
std::string Request(const std::string& method, std::size_t size) {
    std::string request = method + " " + (method == "CONNECT" ? "example.com:443" : "http://example.com/") +
                          " HTTP/1.1\r\nHost: example.com\r\n\r\n";
    if (request.size() < size) {
        request.append(size - request.size(), 'b');
    }
    return request;
}

// The steps the policy gives at `now` up to the first Wait or final step, each Connect answered as
// the socket code answers it when a proxy can be chosen.
std::vector<Step> Steps(FailoverPolicy& policy, uint32_t now) {
    std::vector<Step> steps;
    for (int i = 0; i < 20; ++i) {
        const Step step = policy.Next(now);
        steps.push_back(step);
        if (step.kind == StepKind::Connect) {
            policy.ConnectStarted(step.index, now);
        } else if (step.kind != StepKind::Use && step.kind != StepKind::Drop &&
                   step.kind != StepKind::Abandon) {
            break;
        }
    }
    return steps;
}

// The steps as short words, for readable failures: "connect 0", "use 0", "drop 0", "wait" ...
std::string Words(const std::vector<Step>& steps) {
    std::string words;
    for (const Step& step : steps) {
        static const char* const kNames[] = {"wait",    "connect", "use",    "drop",
                                             "abandon", "commit",  "answer", "end"};
        words += words.empty() ? "" : ", ";
        words += kNames[static_cast<int>(step.kind)];
        if (step.kind == StepKind::Answer) {
            words += " " + std::to_string(step.status);
        } else if (step.index >= 0) {
            words += " " + std::to_string(step.index);
        }
    }
    return words;
}

// The moment the first try's connect completes, and its request goes out.
constexpr uint32_t kConnectedAt = kStart + 40;

enum class Failure {
    Refused,
    Unreachable,
    ConnectTimedOut,
    Closed,
    Reset,
    NoReply,
    Tunnel403,
    NotHttp,
    Tunnel200,
    Refused407,  // a proxy sent its credentials answers 407
    Served200,   // ... and 200
    Plain407,    // a proxy sent no credentials answers 407
};

// One browser connection whose first try meets `failure` after the browser sent `request`
// (`sent`: whether it reached the proxy before the failure); the steps from then on.
std::string FirstTry(const std::string& request, Failure failure, bool sent = true) {
    FailoverPolicy policy(Limits(), kStart);
    EXPECT_EQ(Words(Steps(policy, kStart)), "connect 0, wait");
    policy.BrowserSent(request);
    uint32_t now = kConnectedAt;
    switch (failure) {
        case Failure::Refused:
            policy.ConnectFailed(0, TryFailure::Refused, now);
            return Words(Steps(policy, now));
        case Failure::Unreachable:
            policy.ConnectFailed(0, TryFailure::Unreachable, now);
            return Words(Steps(policy, now));
        case Failure::ConnectTimedOut:
            return Words(Steps(policy, kStart + 5000));
        default:
            break;
    }
    policy.Connected(0, now);
    if (failure == Failure::Refused407 || failure == Failure::Served200) {
        policy.SendsCredentials(0);
    }
    std::vector<Step> used = Steps(policy, now);
    if (used.size() != 2 || used[0].kind != StepKind::Use) {
        return "after the connect: " + Words(used);
    }
    if (used[1].kind != StepKind::Wait) {
        return Words({used[1]});  // committed before any reply
    }
    if (sent) {
        policy.RequestSent(now);
    }
    switch (failure) {
        case Failure::Closed:
            policy.ProxyClosed(false);
            break;
        case Failure::Reset:
            policy.ProxyClosed(true);
            break;
        case Failure::NoReply:
            EXPECT_EQ(Words(Steps(policy, now + 14999)), "wait");
            now += 15000;
            break;
        case Failure::Tunnel403:
            policy.ReplyReceived("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            break;
        case Failure::NotHttp:
            policy.ReplyReceived("SSH-2.0-OpenSSH_9.6\r\n");
            break;
        case Failure::Tunnel200:
            policy.ReplyReceived("HTTP/1.0 200 Connection established\r\n\r\n");
            break;
        case Failure::Refused407:
        case Failure::Plain407:
            policy.ReplyReceived("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
            break;
        case Failure::Served200:
            policy.ReplyReceived("HTTP/1.1 200 OK\r\n");
            break;
        default:
            break;
    }
    return Words(Steps(policy, now));
}

TEST(FailoverTest, WhatFailsOverByMethodFailureAndBytesSent) {
    const std::size_t small = 2000;
    const std::size_t atLimit = kReplayLimitBytes;
    const std::size_t beyond = kReplayLimitBytes + 1;
    struct Case {
        const char* method;
        Failure failure;
        std::size_t bytes;
        const char* steps;
    };
    const Case cases[] = {
        // Repeatable methods fail over on every failure before the first reply byte.
        {"GET", Failure::Refused, small, "drop 0, connect 1, wait"},
        {"GET", Failure::Unreachable, small, "drop 0, connect 1, wait"},
        {"GET", Failure::ConnectTimedOut, small, "drop 0, connect 1, wait"},
        {"GET", Failure::Closed, small, "drop 0, connect 1, wait"},
        {"GET", Failure::Reset, small, "drop 0, connect 1, wait"},
        {"GET", Failure::NoReply, small, "drop 0, connect 1, wait"},
        {"GET", Failure::Reset, atLimit, "drop 0, connect 1, wait"},
        {"HEAD", Failure::Closed, small, "drop 0, connect 1, wait"},
        {"OPTIONS", Failure::Reset, small, "drop 0, connect 1, wait"},
        {"PUT", Failure::NoReply, small, "drop 0, connect 1, wait"},
        {"DELETE", Failure::Closed, small, "drop 0, connect 1, wait"},
        {"TRACE", Failure::Reset, small, "drop 0, connect 1, wait"},
        // Past the bytes the relay keeps, the connection belongs to its proxy as soon as it has one.
        {"GET", Failure::Closed, beyond, "commit 0"},
        {"PUT", Failure::Reset, beyond, "commit 0"},
        {"GET", Failure::Refused, beyond, "drop 0, connect 1, wait"},
        // Any other method only when the proxy cannot have had the request.
        {"POST", Failure::Refused, small, "drop 0, connect 1, wait"},
        {"POST", Failure::ConnectTimedOut, small, "drop 0, connect 1, wait"},
        {"POST", Failure::Closed, small, "drop 0, answer 502"},
        {"POST", Failure::Reset, small, "drop 0, answer 502"},
        {"POST", Failure::NoReply, small, "drop 0, answer 504"},
        {"PATCH", Failure::Closed, small, "drop 0, answer 502"},
        {"get", Failure::Closed, small, "drop 0, answer 502"},
        {"POST", Failure::Closed, beyond, "commit 0"},
        // CONNECT fails over on a refusal of the tunnel too, and is served only by a 2xx.
        {"CONNECT", Failure::Closed, small, "drop 0, connect 1, wait"},
        {"CONNECT", Failure::NoReply, small, "drop 0, connect 1, wait"},
        {"CONNECT", Failure::Tunnel403, small, "drop 0, connect 1, wait"},
        {"CONNECT", Failure::NotHttp, small, "drop 0, connect 1, wait"},
        {"CONNECT", Failure::Tunnel200, small, "commit 0"},
        {"CONNECT", Failure::Tunnel403, beyond, "commit 0"},
        // A proxy that refuses the credentials it was sent has passed nothing on, whatever the
        // method; a 407 from a proxy that was sent none is its answer to the browser.
        {"GET", Failure::Refused407, small, "drop 0, connect 1, wait"},
        {"POST", Failure::Refused407, small, "drop 0, connect 1, wait"},
        {"PATCH", Failure::Refused407, small, "drop 0, connect 1, wait"},
        {"CONNECT", Failure::Refused407, small, "drop 0, connect 1, wait"},
        {"POST", Failure::Served200, small, "commit 0"},
        {"POST", Failure::Plain407, small, "commit 0"},
        {"CONNECT", Failure::Plain407, small, "drop 0, connect 1, wait"},
        {"POST", Failure::Refused407, beyond, "commit 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstTry(Request(c.method, c.bytes), c.failure), c.steps)
            << c.method << ", failure " << static_cast<int>(c.failure) << ", " << c.bytes << " bytes";
    }
    // What is no request line at all is never sent twice once a proxy has had it.
    EXPECT_EQ(FirstTry("\x16\x03\x01 binary", Failure::Closed), "drop 0, answer 502");
    EXPECT_EQ(FirstTry("\x16\x03\x01 binary", Failure::Refused), "drop 0, connect 1, wait");
    // A proxy that fails before the browser's bytes reached it cannot have passed them on.
    EXPECT_EQ(FirstTry(Request("POST", small), Failure::Closed, false), "drop 0, connect 1, wait");
    // Any reply byte to a request other than CONNECT goes to the browser at once.
    FailoverPolicy policy(Limits(), kStart);
    Steps(policy, kStart);
    policy.BrowserSent(Request("POST", small));
    policy.Connected(0, kConnectedAt);
    policy.RequestSent(kConnectedAt);
    EXPECT_EQ(Words(Steps(policy, kConnectedAt)), "use 0, wait");
    policy.ReplyReceived("H");
    EXPECT_EQ(Words(Steps(policy, kConnectedAt + 1)), "commit 0");
    EXPECT_TRUE(policy.ReplyBegun());
}

// A SOCKS proxy's handshake comes before any byte of the request, so whatever ends it leaves the
// request free to go to the next proxy, whatever its method; the last try's failure is answered.
TEST(FailoverTest, ASocksHandshakeThatFailsFailsOverForEveryMethod) {
    const FailoverLimits limits = Limits(2);
    struct Case {
        TryFailure failure;
        const char* detail;
        const char* text;
    };
    const Case cases[] = {
        {TryFailure::SocksRefused, "connection refused", "refused the tunnel: connection refused"},
        {TryFailure::SocksRefused, "no acceptable methods", "refused the tunnel: no acceptable methods"},
        {TryFailure::CredentialsRefused, "credentials refused", "credentials refused"},
        {TryFailure::NotSocks, "no SOCKS5 reply", "answered with no SOCKS reply"},
        {TryFailure::Closed, "during the SOCKS handshake", "closed during the SOCKS handshake"},
        {TryFailure::SocksUnusable, "SOCKS4 cannot reach an IPv6 address",
         "could not be asked: SOCKS4 cannot reach an IPv6 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FailoverPolicy policy(limits, kStart);
        Steps(policy, kStart);
        policy.BrowserSent(Request("POST", 2000));
        policy.ConnectFailed(0, c.failure, kConnectedAt, c.detail);
        EXPECT_EQ(Words(Steps(policy, kConnectedAt)), "drop 0, connect 1, wait");
        EXPECT_EQ(FailureText(policy.Try(0), limits), c.text);
        policy.ConnectFailed(1, c.failure, kConnectedAt + 10, c.detail);
        EXPECT_EQ(Words(Steps(policy, kConnectedAt + 10)), "drop 1, answer 502");
        EXPECT_FALSE(policy.HeldBack());
    }
}

TEST(FailoverTest, TheLastTryDecidesBetween502And504WhenEveryTryFailed) {
    struct Case {
        const char* what;
        std::vector<TryFailure> failures;  // of the tries in turn, each by connect or first byte
        int status;
    };
    const Case cases[] = {
        {"refused, then no reply in time", {TryFailure::Refused, TryFailure::NoReply}, 504},
        {"no reply in time, then refused", {TryFailure::NoReply, TryFailure::Refused}, 502},
        {"closed, then no answer to the connect", {TryFailure::Closed, TryFailure::ConnectTimedOut}, 504},
        {"reset twice", {TryFailure::Reset, TryFailure::Reset}, 502},
        {"a tunnel refused twice", {TryFailure::TunnelRefused, TryFailure::TunnelRefused}, 502},
        {"credentials refused, then no reply in time",
         {TryFailure::CredentialsRefused, TryFailure::NoReply},
         504},
        {"no reply in time, then credentials refused",
         {TryFailure::NoReply, TryFailure::CredentialsRefused},
         502},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FailoverPolicy policy(Limits(2), kStart);
        const bool tunnel = c.failures[0] == TryFailure::TunnelRefused;
        policy.BrowserSent(Request(tunnel ? "CONNECT" : "GET", 100));
        uint32_t now = kStart;
        std::vector<Step> steps = Steps(policy, now);
        for (int index = 0; index < 2; ++index) {
            ASSERT_EQ(steps.front().kind, StepKind::Connect);
            ASSERT_EQ(steps.front().index, index);
            const TryFailure failure = c.failures[index];
            switch (failure) {
                case TryFailure::Refused:
                    policy.ConnectFailed(index, failure, now);
                    break;
                case TryFailure::ConnectTimedOut:
                    now += 5000;
                    break;
                default:
                    policy.Connected(index, now);
                    if (failure == TryFailure::CredentialsRefused) {
                        policy.SendsCredentials(index);
                    }
                    ASSERT_EQ(Words(Steps(policy, now)), "use " + std::to_string(index) + ", wait");
                    policy.RequestSent(now);
                    if (failure == TryFailure::NoReply) {
                        now += 15000;
                    } else if (failure == TryFailure::TunnelRefused ||
                               failure == TryFailure::CredentialsRefused) {
                        policy.ReplyReceived("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
                    } else {
                        policy.ProxyClosed(failure == TryFailure::Reset);
                    }
            }
            steps = Steps(policy, now);
            ASSERT_EQ(steps.front().kind, StepKind::Drop) << Words(steps);
            EXPECT_EQ(steps.front().failure, failure);
            steps.erase(steps.begin());
        }
        EXPECT_EQ(Words(steps), "answer " + std::to_string(c.status));
        EXPECT_EQ(policy.TriesStarted(), 2) << "RelayTries connects at most";
    }
}

TEST(FailoverTest, NoProxyLeftToTryEndsTheTriesEarly) {
    FailoverPolicy policy(Limits(3), kStart);
    policy.BrowserSent(Request("GET", 100));
    EXPECT_EQ(Words(Steps(policy, kStart)), "connect 0, wait");
    policy.ConnectFailed(0, TryFailure::Refused, kStart + 1);
    const std::vector<Step> steps = Steps(policy, kStart + 1);
    ASSERT_EQ(Words(steps), "drop 0, connect 1, wait");
    policy.NoProxyLeft();
    EXPECT_EQ(Words(Steps(policy, kStart + 1)), "answer 502");
    EXPECT_EQ(policy.TriesStarted(), 1);
}

TEST(FailoverTest, ASlowConnectGetsARacingOneAndTheFirstToCompleteWins) {
    FailoverPolicy policy(Limits(3), kStart);
    policy.BrowserSent(Request("GET", 100));
    EXPECT_EQ(Words(Steps(policy, kStart)), "connect 0, wait");
    EXPECT_EQ(policy.WaitMs(kStart + 100), kRaceDelayMs - 100);
    EXPECT_EQ(Words(Steps(policy, kStart + kRaceDelayMs - 1)), "wait");
    EXPECT_EQ(Words(Steps(policy, kStart + kRaceDelayMs)), "connect 1, wait");
    // The third and last connect the tries allow, a delay after the second.
    EXPECT_EQ(Words(Steps(policy, kStart + 2 * kRaceDelayMs)), "connect 2, wait");
    EXPECT_EQ(policy.WaitMs(kStart + 2 * kRaceDelayMs), 5000 - 2 * kRaceDelayMs)
        << "the first connect's time-out";
    EXPECT_EQ(Words(Steps(policy, kStart + 3 * kRaceDelayMs)), "wait");
    // The second completes first: the others are closed, counting nothing against their proxies.
    policy.Connected(1, kStart + 800);
    policy.Connected(2, kStart + 800);
    EXPECT_EQ(Words(Steps(policy, kStart + 800)), "abandon 0, abandon 2, use 1, wait");
    EXPECT_EQ(policy.Try(0).state, TryRecord::State::Abandoned);
    EXPECT_EQ(policy.Try(0).failure, TryFailure::None);
    // Its proxy fails the request: the tries are spent, so the browser gets the page.
    policy.RequestSent(kStart + 800);
    policy.ProxyClosed(true);
    EXPECT_EQ(Words(Steps(policy, kStart + 801)), "drop 1, answer 502");
}

TEST(FailoverTest, EachConnectHasItsOwnTimeOutWhileOthersRace) {
    FailoverPolicy policy(Limits(2), kStart);
    policy.BrowserSent(Request("GET", 100));
    Steps(policy, kStart);
    EXPECT_EQ(Words(Steps(policy, kStart + kRaceDelayMs)), "connect 1, wait");
    EXPECT_EQ(Words(Steps(policy, kStart + 5000)), "drop 0, wait");
    EXPECT_EQ(policy.WaitMs(kStart + 5000), kRaceDelayMs);
    EXPECT_EQ(Words(Steps(policy, kStart + 5000 + kRaceDelayMs)), "drop 1, answer 504");
}

TEST(FailoverTest, TheFirstByteTimeOutRunsFromTheLatestBytesSent) {
    FailoverPolicy policy(Limits(), kStart);
    Steps(policy, kStart);
    policy.Connected(0, kStart + 10);
    EXPECT_EQ(Words(Steps(policy, kStart + 10)), "use 0, wait");
    // A browser that has opened its connection and sent nothing yet is not a proxy's failure.
    EXPECT_EQ(policy.WaitMs(kStart + 10), -1);
    EXPECT_EQ(Words(Steps(policy, kStart + 60000)), "wait");
    policy.BrowserSent(Request("PUT", 100));
    policy.RequestSent(kStart + 60000);
    EXPECT_EQ(policy.WaitMs(kStart + 60000), 15000);
    policy.BrowserSent(Request("PUT", 200));
    policy.RequestSent(kStart + 70000);
    EXPECT_EQ(Words(Steps(policy, kStart + 84999)), "wait");
    EXPECT_EQ(policy.WaitMs(kStart + 84999), 1);
    const std::vector<Step> steps = Steps(policy, kStart + 85000);
    EXPECT_EQ(Words(steps), "drop 0, connect 1, wait");
    EXPECT_EQ(steps[0].failure, TryFailure::NoReply);
}

TEST(FailoverTest, ATunnelsHeadIsJudgedOnlyWhenWhole) {
    auto connected = [] {
        auto policy = std::make_unique<FailoverPolicy>(Limits(), kStart);
        policy->BrowserSent(Request("CONNECT", 100));
        Steps(*policy, kStart);
        policy->Connected(0, kStart);
        Steps(*policy, kStart);
        policy->RequestSent(kStart);
        return policy;
    };
    auto policy = connected();
    policy->ReplyReceived("HTTP/1.1 200 Connection established\r\n");
    EXPECT_EQ(Words(Steps(*policy, kStart + 1)), "wait");
    EXPECT_FALSE(policy->ReplyBegun());
    policy->ReplyReceived("HTTP/1.1 200 Connection established\r\nProxy-Agent: x\r\n\r\n\x16\x03");
    EXPECT_EQ(Words(Steps(*policy, kStart + 2)), "commit 0");

    // A head that does not end within the limit is no HTTP answer.
    policy = connected();
    policy->ReplyReceived("HTTP/1.1 200 OK\r\nX: " + std::string(kTunnelHeadLimitBytes, 'x'));
    std::vector<Step> steps = Steps(*policy, kStart + 1);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].failure, TryFailure::NotHttp) << Words(steps);

    // Closed halfway through the head: nothing has reached the browser, so the next proxy is tried.
    policy = connected();
    policy->ReplyReceived("HTTP/1.1 2");
    policy->ProxyClosed(false);
    EXPECT_EQ(Words(Steps(*policy, kStart + 1)), "drop 0, connect 1, wait");

    policy = connected();
    policy->ReplyReceived("HTTP/1.1 502 Bad Gateway\r\n\r\n");
    steps = Steps(*policy, kStart + 1);
    EXPECT_EQ(Words(steps), "drop 0, connect 1, wait");
    EXPECT_EQ(policy->Try(0).tunnelStatus, 502);
}

TEST(FailoverTest, ACredentialedProxysStatusLineIsReadWholeBeforeTheReplyGoesOn) {
    auto connected = [] {
        auto policy = std::make_unique<FailoverPolicy>(Limits(), kStart);
        policy->BrowserSent(Request("GET", 100));
        Steps(*policy, kStart);
        policy->SendsCredentials(0);
        policy->Connected(0, kStart);
        Steps(*policy, kStart);
        policy->RequestSent(kStart);
        return policy;
    };
    auto policy = connected();
    policy->ReplyReceived("HTTP/1.1 40");
    EXPECT_EQ(Words(Steps(*policy, kStart + 1)), "wait");
    policy->ReplyReceived("HTTP/1.1 407 Proxy Authentication Required\r");
    EXPECT_EQ(Words(Steps(*policy, kStart + 1)), "wait");
    policy->ReplyReceived("HTTP/1.1 407 Proxy Authentication Required\r\n");
    std::vector<Step> steps = Steps(*policy, kStart + 2);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].failure, TryFailure::CredentialsRefused) << Words(steps);
    EXPECT_EQ(FailureText(policy->Try(0), Limits()), "credentials refused");
    // Any other status, or what is no status line, is the reply: a 401 too, which may be the site's.
    for (const char* reply : {"HTTP/1.1 404 Not Found\r\n", "HTTP/1.0 401 Unauthorized\r\n",
                              "HTTP/1.0 4070 x\n", "SSH-2.0", "HT\r\n"}) {
        policy = connected();
        policy->ReplyReceived(reply);
        EXPECT_EQ(Words(Steps(*policy, kStart + 1)), "commit 0") << reply;
    }
    // To a CONNECT only the proxy can answer: its 401 refuses the credentials as well (tinyproxy's
    // answer to a wrong password).
    FailoverPolicy tunnel(Limits(), kStart);
    tunnel.BrowserSent(Request("CONNECT", 100));
    Steps(tunnel, kStart);
    tunnel.SendsCredentials(0);
    tunnel.Connected(0, kStart);
    Steps(tunnel, kStart);
    tunnel.RequestSent(kStart);
    tunnel.ReplyReceived("HTTP/1.0 401 Unauthorized\r\n\r\n");
    steps = Steps(tunnel, kStart + 1);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].failure, TryFailure::CredentialsRefused) << Words(steps);
}

TEST(FailoverTest, TheBrowserEndsTheTriesButEveryFailureIsCountedFirst) {
    FailoverPolicy policy(Limits(), kStart);
    policy.BrowserSent(Request("GET", 100));
    Steps(policy, kStart);
    policy.ConnectFailed(0, TryFailure::Refused, kStart + 5);
    policy.BrowserClosed();
    EXPECT_EQ(Words(Steps(policy, kStart + 5)), "drop 0, end");

    // Relayed: a browser that closes while its proxy thinks is not the proxy's failure.
    FailoverPolicy relayed(Limits(), kStart);
    relayed.BrowserSent(Request("GET", 100));
    Steps(relayed, kStart);
    relayed.Connected(0, kStart + 5);
    Steps(relayed, kStart + 5);
    relayed.RequestSent(kStart + 5);
    relayed.BrowserClosed();
    EXPECT_EQ(Words(Steps(relayed, kStart + 6)), "end");
}

TEST(FailoverTest, ABrowserSilentPastTheIdleLimitIsLetGo) {
    FailoverLimits limits = Limits();
    limits.silentBrowserLimitMs = 10000;
    FailoverPolicy policy(limits, kStart);
    Steps(policy, kStart);
    policy.Connected(0, kStart + 5);
    EXPECT_EQ(Words(Steps(policy, kStart + 5)), "use 0, wait");
    EXPECT_EQ(policy.WaitMs(kStart + 5), 9996);
    EXPECT_EQ(Words(Steps(policy, kStart + 10000)), "wait");
    EXPECT_EQ(Words(Steps(policy, kStart + 10001)), "end");

    // Once it has sent something, it waits for the proxy as long as the proxy may take.
    FailoverPolicy talking(limits, kStart);
    Steps(talking, kStart);
    talking.Connected(0, kStart + 5);
    Steps(talking, kStart + 5);
    talking.BrowserSent("G");
    talking.RequestSent(kStart + 5);
    EXPECT_EQ(Words(Steps(talking, kStart + 10001)), "wait");
    EXPECT_EQ(talking.WaitMs(kStart + 10001), 5004) << "the first-byte time-out";
}

TEST(FailoverTest, TheRequestLineGivesTheMethodAndTarget) {
    struct Case {
        const char* bytes;
        const char* method;
        const char* target;
        MethodClass kind;
    };
    const Case cases[] = {
        {"GET http://example.com/a HTTP/1.1\r\n", "GET", "http://example.com/a", MethodClass::Repeatable},
        {"CONNECT example.com:443 HTTP/1.1\r\n", "CONNECT", "example.com:443", MethodClass::Tunnel},
        {"POST http://example.com/form", "POST", "", MethodClass::Once},
        {"DELETE /x\r\n", "DELETE", "/x", MethodClass::Repeatable},
        {"GE", "", "", MethodClass::Unknown},
        {"", "", "", MethodClass::Unknown},
        {"get / HTTP/1.1\r\n", "get", "/", MethodClass::Once},
        {"\r\nGET / HTTP/1.1\r\n", "", "", MethodClass::Once},
        {" GET / HTTP/1.1\r\n", "", "", MethodClass::Once},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ / HTTP/1.1\r\n", "", "", MethodClass::Once},
    };
    for (const Case& c : cases) {
        const RequestLine line = ReadRequestLine(c.bytes);
        EXPECT_EQ(line.method, c.method) << c.bytes;
        EXPECT_EQ(line.target, c.target) << c.bytes;
        EXPECT_EQ(line.kind, c.kind) << c.bytes;
    }
}

TEST(FailoverTest, ThePageNamesEachProxyTriedAndWhatItDid) {
    const FailoverLimits limits = Limits();
    auto failed = [](TryFailure failure, int status = 0) {
        TryRecord record;
        record.state = TryRecord::State::Failed;
        record.failure = failure;
        record.tunnelStatus = status;
        return record;
    };
    EXPECT_EQ(FailureText(failed(TryFailure::Refused), limits), "refused");
    EXPECT_EQ(FailureText(failed(TryFailure::ConnectTimedOut), limits), "no answer to connect within 5 s");
    EXPECT_EQ(FailureText(failed(TryFailure::Closed), limits), "closed without a reply");
    EXPECT_EQ(FailureText(failed(TryFailure::Reset), limits), "reset before a reply");
    EXPECT_EQ(FailureText(failed(TryFailure::NoReply), limits), "no reply within 15 s");
    EXPECT_EQ(FailureText(failed(TryFailure::TunnelRefused, 403), limits), "answered CONNECT with 403");
    FailoverLimits fractions = limits;
    fractions.connectTimeOutMs = 1500;
    EXPECT_EQ(FailureText(failed(TryFailure::ConnectTimedOut), fractions),
              "no answer to connect within 1.5 s");

    RequestLine line = ReadRequestLine("GET http://example.com/\x01page HTTP/1.1\r\n");
    const std::string body = FailoverPageBody(
        line, {{"127.0.0.2:3128", "refused"}, {"127.0.0.3:8080", "closed without a reply"}}, false);
    EXPECT_NE(body.find("\"GET http://example.com/?page\""), std::string::npos) << body;
    EXPECT_NE(body.find("  127.0.0.2:3128  refused\n  127.0.0.3:8080  closed without a reply\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Check all proxies"), std::string::npos) << body;
    EXPECT_NE(body.find("import a fresh list"), std::string::npos) << body;
    const std::string heldBack = FailoverPageBody(ReadRequestLine("POST /f HTTP/1.1\r\n"), {}, true);
    EXPECT_NE(heldBack.find("did not send it again"), std::string::npos) << heldBack;
}

}  // namespace
