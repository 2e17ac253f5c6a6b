// tessel --headless through lists whose first proxies have died, with a working tinyproxy after
// them: what reaches the browser, how long it takes, and what the relay counts against the dead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "support/dead_upstreams.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/tessel_run.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = "the origin's page\n";
constexpr const char* kForm = "name=value";

// What a browser got for one request, and how long it waited for all of it.
struct Answer {
    std::string bytes;
    std::chrono::milliseconds took{0};
};

// Sends `request` on a new connection to the relay and reads until the relay closes it.
Answer Exchange(int relayPort, const std::string& request) {
    const Clock::time_point start = Clock::now();
    net::Socket browser = ConnectTo("127.0.0.1", relayPort);
    Answer answer;
    if (!browser || !SendText(browser, request)) {
        answer.bytes = "(no connection)";
        return answer;
    }
    answer.bytes = ReadUntilClosed(browser, 20s);
    answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return answer;
}

// A CONNECT to the origin and, once the relay has passed the tunnel's answer on, a request for
// the page through it.
Answer Tunnel(int relayPort, int originPort) {
    const Clock::time_point start = Clock::now();
    net::Socket browser = ConnectTo("127.0.0.1", relayPort);
    Answer answer;
    const std::string target = "127.0.0.1:" + std::to_string(originPort);
    if (!browser || !SendText(browser, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n")) {
        answer.bytes = "(no connection)";
        return answer;
    }
    while (answer.bytes.find("\r\n\r\n") == std::string::npos) {
        const std::string more = ReadExactly(browser, 1, 20s);
        if (more.empty()) {
            return answer;
        }
        answer.bytes += more;
    }
    if (answer.bytes.find(" 200 ") != std::string::npos) {
        SendText(browser, "GET /page HTTP/1.0\r\nHost: " + target + "\r\n\r\n");
    }
    answer.bytes += ReadUntilClosed(browser, 20s);
    answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return answer;
}

std::string Get(const HttpServer& origin) {
    return "GET " + origin.Url("page") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string Post(const HttpServer& origin) {
    return "POST " + origin.Url("form") +
           " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(std::strlen(kForm)) +
           "\r\n\r\n" + kForm;
}

bool Served(const Answer& answer) {
    return answer.bytes.find(" 200 ") != std::string::npos && answer.bytes.find(kPage) != std::string::npos;
}

int CountRequests(const HttpServer& origin, const std::string& method) {
    int count = 0;
    for (const HttpRequest& request : origin.Requests()) {
        count += request.requestLine.rfind(method + " ", 0) == 0 ? 1 : 0;
    }
    return count;
}

// Settings for a relay whose time-outs suit a test: short, and the list kept in its order.
std::map<std::string, std::string> Settings(int tries, int connectSeconds = 2) {
    return {{"RelayTries", std::to_string(tries)},
            {"RelayConnectTimeOut", std::to_string(connectSeconds)},
            {"FirstByteTimeOut", "2"},
            {"DemoteAfterFailures", "0"},
            {"ConnectOrder", "1"},
            {"AutoSort", "0"},
            {"ConnectionsLog", "1"}};
}

// "127.0.0.3:<port>" as the error page names a proxy.
std::string Named(const DeadUpstream& dead) {
    return dead.address() + ":" + std::to_string(dead.port());
}

class FailoverEndToEndTest : public testing::Test {
protected:
    HttpServer origin_{"127.0.0.1", [](const HttpRequest&) { return HttpServer::Response(kPage); }};
    Tinyproxy working_{TinyproxyOptions{.listen = "127.0.0.2"}};

    // The records: each dead one in turn, the better pings first, then the working proxy.
    std::vector<ProxyRecord> List(const std::vector<const DeadUpstream*>& dead, bool withWorking = true) {
        std::vector<ProxyRecord> records;
        for (const DeadUpstream* upstream : dead) {
            records.push_back(UsableProxy(upstream->address(), upstream->port(), true,
                                          static_cast<int32_t>(10 * (records.size() + 1))));
        }
        if (withWorking) {
            records.push_back(UsableProxy("127.0.0.2", working_.port(), true, 500));
        }
        return records;
    }
};

TEST_F(FailoverEndToEndTest, EachDeadKindBeforeAWorkingProxy) {
    enum Outcome { Served_, Page502, Page504, Forbidden };
    struct Case {
        DeadKind kind;
        Outcome get, tunnel, post;
    };
    // A POST goes on to the next proxy only when the dead one cannot have had it; a 403 to a
    // plain request is the proxy's answer and reaches the browser as it is.
    const Case cases[] = {
        {DeadKind::Refuses, Served_, Served_, Served_}, {DeadKind::DropsSyns, Served_, Served_, Served_},
        {DeadKind::Silent, Served_, Served_, Page504},  {DeadKind::Resets, Served_, Served_, Page502},
        {DeadKind::Closes, Served_, Served_, Page502},  {DeadKind::Forbids, Forbidden, Served_, Forbidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DeadKindName(c.kind));
        DeadUpstream dead(c.kind, "127.0.0.3");
        ASSERT_EQ(dead.problem(), "");
        const int postsBefore = CountRequests(origin_, "POST");
        const Outcome expected[] = {c.get, c.tunnel, c.post};
        const char* const names[] = {"GET", "CONNECT", "POST"};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(names[i]);
            // A relay of its own for each request: a connection that the dead proxy served (with a
            // 403) may still count in its record while the next one is chosen.
            TesselRun tessel({.proxies = List({&dead}), .settings = Settings(3)});
            const Answer answer = i == 0   ? Exchange(tessel.port(), Get(origin_))
                                  : i == 1 ? Tunnel(tessel.port(), origin_.port())
                                           : Exchange(tessel.port(), Post(origin_));
            // Within the time-outs: a silent proxy costs the first-byte time-out, the rest far less.
            EXPECT_LT(answer.took, 4500ms);
            switch (expected[i]) {
                case Served_:
                    EXPECT_TRUE(Served(answer)) << answer.bytes;
                    break;
                case Page502:
                case Page504:
                    EXPECT_EQ(answer.bytes.rfind(expected[i] == Page502 ? "HTTP/1.1 502 Bad Gateway\r\n"
                                                                        : "HTTP/1.1 504 Gateway Timeout\r\n",
                                                 0),
                              0u)
                        << answer.bytes;
                    EXPECT_NE(answer.bytes.find("\n  " + Named(dead) + "  "), std::string::npos)
                        << answer.bytes;
                    EXPECT_EQ(answer.bytes.find("127.0.0.2:"), std::string::npos)
                        << "not tried: " << answer.bytes;
                    break;
                case Forbidden:
                    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer.bytes;
                    break;
            }
        }
        // The POST reached the origin once when it went on, never when the dead proxy had it.
        const bool wentOn = c.post == Served_;
        EXPECT_EQ(CountRequests(origin_, "POST") - postsBefore, wentOn ? 1 : 0);
        if (c.kind != DeadKind::Refuses && c.kind != DeadKind::DropsSyns) {
            const std::vector<std::string> received = dead.Received();
            ASSERT_EQ(received.size(), 3u);
            EXPECT_EQ(received[2].rfind("POST ", 0), 0u) << received[2];
            if (c.kind == DeadKind::Silent) {
                EXPECT_NE(received[2].find(kForm), std::string::npos) << "the whole request: " << received[2];
            }
        }
    }
}

TEST_F(FailoverEndToEndTest, EveryDeadKindInTurnBeforeAWorkingProxy) {
    DeadUpstream refuses(DeadKind::Refuses, "127.0.0.3");
    DeadUpstream drops(DeadKind::DropsSyns, "127.0.0.3");
    DeadUpstream silent(DeadKind::Silent, "127.0.0.3");
    DeadUpstream resets(DeadKind::Resets, "127.0.0.3");
    DeadUpstream closes(DeadKind::Closes, "127.0.0.3");
    DeadUpstream forbids(DeadKind::Forbids, "127.0.0.3");
    for (const DeadUpstream* dead : {&refuses, &drops, &silent, &resets, &closes, &forbids}) {
        ASSERT_EQ(dead->problem(), "") << DeadKindName(dead->kind());
    }
    // A plain request: a 403 would be an answer, so that proxy is left out here.
    {
        TesselRun tessel(
            {.proxies = List({&refuses, &drops, &silent, &resets, &closes}), .settings = Settings(10)});
        const Answer answer = Exchange(tessel.port(), Get(origin_));
        EXPECT_TRUE(Served(answer)) << answer.bytes;
        EXPECT_LT(answer.took, 4500ms);
        ASSERT_EQ(tessel.Stop(), std::optional<int>(0));
        // One log line per try but the one that lost its race, each in the usual words.
        const std::string log = ReadFileText(tessel.folder().File("proxy_conn.log"));
        auto lines = [&log](const DeadUpstream& dead, const std::string& what) {
            int count = 0;
            for (std::size_t at = 0;
                 (at = log.find(" \t" + Named(dead) + " \t" + what, at)) != std::string::npos; ++at) {
                ++count;
            }
            return count;
        };
        EXPECT_EQ(lines(refuses, "connection failed\n"), 1) << log;
        EXPECT_EQ(lines(drops, ""), 0) << log;
        for (const DeadUpstream* dead : {&silent, &resets, &closes}) {
            EXPECT_EQ(lines(*dead, "connected ("), 1) << log;
        }
        // Each proxy that failed the request blends 99999 into its ping; the one left unanswered
        // for a faster one did not fail it.
        const std::vector<ProxyRecord> saved = tessel.SavedList();
        ASSERT_EQ(saved.size(), 6u);
        EXPECT_EQ(saved[0].pingMs, (99999 + 9 * 10) / 10);
        EXPECT_EQ(saved[1].pingMs, 20);
        for (int i = 2; i < 5; ++i) {
            EXPECT_GE(saved[i].pingMs, 99999 / 10) << "record " << i;
        }
        EXPECT_LE(saved[5].pingMs, 500);
    }
    // A tunnel: the proxy that refuses it with a 403 is one more to pass.
    TesselRun tessel(
        {.proxies = List({&refuses, &drops, &silent, &resets, &closes, &forbids}), .settings = Settings(10)});
    const Answer answer = Tunnel(tessel.port(), origin_.port());
    EXPECT_TRUE(Served(answer)) << answer.bytes;
    EXPECT_EQ(answer.bytes.find("403"), std::string::npos)
        << "the refusal is not passed on: " << answer.bytes;
    EXPECT_LT(answer.took, 4500ms);
}

TEST_F(FailoverEndToEndTest, NoWorkingProxyGivesAPageNamingEachTry) {
    DeadUpstream refuses(DeadKind::Refuses, "127.0.0.3");
    DeadUpstream silent(DeadKind::Silent, "127.0.0.3");
    DeadUpstream closes(DeadKind::Closes, "127.0.0.3");
    DeadUpstream forbids(DeadKind::Forbids, "127.0.0.3");
    struct Case {
        std::vector<const DeadUpstream*> list;
        bool tunnel;
        const char* statusLine;
        std::vector<std::string> whats;
    };
    const Case cases[] = {
        {{&refuses, &silent, &closes},
         false,
         "HTTP/1.1 502 Bad Gateway",
         {"refused", "no reply within 2 s", "closed without a reply"}},
        {{&refuses, &closes, &silent},
         false,
         "HTTP/1.1 504 Gateway Timeout",
         {"refused", "closed without a reply", "no reply within 2 s"}},
        {{&forbids}, true, "HTTP/1.1 502 Bad Gateway", {"answered CONNECT with 403"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        TesselRun tessel({.proxies = List(c.list, false), .settings = Settings(3)});
        const Answer answer =
            c.tunnel ? Tunnel(tessel.port(), origin_.port()) : Exchange(tessel.port(), Get(origin_));
        EXPECT_EQ(answer.bytes.rfind(std::string(c.statusLine) + "\r\n", 0), 0u) << answer.bytes;
        EXPECT_NE(answer.bytes.find("\r\nConnection: close\r\n"), std::string::npos);
        std::string named;
        for (std::size_t i = 0; i < c.list.size(); ++i) {
            named += "  " + Named(*c.list[i]) + "  " + c.whats[i] + "\n";
        }
        EXPECT_NE(answer.bytes.find("\n\nProxies tried:\n" + named), std::string::npos) << answer.bytes;
        EXPECT_NE(answer.bytes.find("Check all proxies"), std::string::npos) << answer.bytes;
        EXPECT_LT(answer.took, 4500ms);
    }
}

TEST_F(FailoverEndToEndTest, AConnectThatGoesUnansweredIsRacedAndBounded) {
    DeadUpstream drops(DeadKind::DropsSyns, "127.0.0.3");
    ASSERT_EQ(drops.problem(), "");
    {
        // The working proxy's connect starts beside the unanswered one and wins long before the
        // connect time-out.
        TesselRun tessel({.proxies = List({&drops}), .settings = Settings(3, 5)});
        const Answer answer = Exchange(tessel.port(), Get(origin_));
        EXPECT_TRUE(Served(answer)) << answer.bytes;
        EXPECT_LT(answer.took, 2000ms);
    }
    // With one try, the connect ends at RelayConnectTimeOut and counts as a failed one.
    TesselRun tessel({.proxies = List({&drops}, false), .settings = Settings(1, 1)});
    const Answer answer = Exchange(tessel.port(), Get(origin_));
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 504 Gateway Timeout\r\n", 0), 0u) << answer.bytes;
    EXPECT_NE(answer.bytes.find("  " + Named(drops) + "  no answer to connect within 1 s\n"),
              std::string::npos)
        << answer.bytes;
    EXPECT_GE(answer.took, 900ms);
    EXPECT_LT(answer.took, 3000ms);
    ASSERT_EQ(tessel.Stop(), std::optional<int>(0));
    EXPECT_NE(ReadFileText(tessel.folder().File("proxy_conn.log"))
                  .find(" \t" + Named(drops) + " \tconnection failed\n"),
              std::string::npos);
    const std::vector<ProxyRecord> saved = tessel.SavedList();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].pingMs, (99999 + 9 * 10) / 10);
}

}  // namespace
