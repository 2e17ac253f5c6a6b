// tessel --headless through real SOCKS servers on loopback (danted, microsocks): a plain request
// and a CONNECT tunnel through each kind, with and without credentials, and a wrong password that
// fails over to the next proxy or, on the last try, ends in the error page.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>

#include "state/proxy_kinds.h"
#include "support/echo_server.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/socks_peers.h"
#include "support/tessel_run.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = "the origin's page\n";

std::map<std::string, std::string> Settings(int tries) {
    return {{"RelayTries", std::to_string(tries)}, {"RelayConnectTimeOut", "3"}, {"FirstByteTimeOut", "3"},
            {"DemoteAfterFailures", "0"},          {"ConnectOrder", "1"},        {"AutoSort", "0"}};
}

// A proxy of the list and its entry in PROXY.KINDS.
struct Upstream {
    const SocksPeer* peer;
    ProxyAccess access;
};

TesselOptions Options(const std::vector<Upstream>& upstreams, int tries) {
    TesselOptions options{.settings = Settings(tries)};
    std::vector<KindEntry> kinds;
    for (const Upstream& upstream : upstreams) {
        options.proxies.push_back(UsableProxy(upstream.peer->address(), upstream.peer->port(), true,
                                              static_cast<int32_t>(10 * (options.proxies.size() + 1))));
        kinds.push_back(KindEntry{upstream.peer->address(), upstream.peer->port(), upstream.access});
    }
    options.kindsFile = EncodeKindEntries(kinds);
    return options;
}

// A request on a new connection to the relay; everything until the relay closes it.
std::string Exchange(int relayPort, const std::string& request) {
    net::Socket browser = ConnectTo("127.0.0.1", relayPort);
    if (!browser || !SendText(browser, request)) {
        return "(no connection)";
    }
    return ReadUntilClosed(browser, 20s);
}

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

class SocksEndToEndTest : public testing::Test {
protected:
    HttpServer origin_{"127.0.0.1", [](const HttpRequest&) { return HttpServer::Response(kPage); }};
    EchoServer echo_{"127.0.0.1"};

    // A plain GET as a browser sends it to a proxy: the origin gets it in origin form, without
    // the proxy's headers, and the connection ends after the answer.
    void ExpectPlainGet(int relayPort, const std::string& host) {
        const std::size_t before = origin_.Requests().size();
        const std::string answer =
            Exchange(relayPort, "GET http://" + host + ":" + std::to_string(origin_.port()) +
                                    "/page?x=1 HTTP/1.1\r\nHost: " + host +
                                    "\r\nProxy-Connection: keep-alive\r\n"
                                    "Proxy-Authorization: Basic Zm9vOmJhcg==\r\nConnection: keep-alive\r\n"
                                    "Accept: */*\r\n\r\n");
        EXPECT_EQ(answer, HttpServer::Response(kPage));
        const std::vector<HttpRequest> requests = origin_.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().raw,
                  "GET /page?x=1 HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    }

    // A CONNECT to the echo server and 256 KiB through the tunnel both ways, byte for byte.
    void ExpectTunnel(int relayPort, const std::string& host) {
        net::Socket browser = ConnectTo("127.0.0.1", relayPort);
        ASSERT_TRUE(browser.valid());
        const std::string target = host + ":" + std::to_string(echo_.port());
        ASSERT_TRUE(SendText(browser, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
        const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
        ASSERT_EQ(ReadExactly(browser, established.size(), 20s), established);
        const std::string bytes = RandomBytes(256 * 1024);
        std::thread sender([&] { SendText(browser, bytes); });
        const std::string back = ReadExactly(browser, bytes.size(), 20s);
        sender.join();
        EXPECT_EQ(back.size(), bytes.size());
        EXPECT_TRUE(back == bytes) << "the tunnel changed the bytes";
    }
};

TEST_F(SocksEndToEndTest, PlainRequestsAndTunnelsThroughEachServerAndKind) {
    SystemUser user("s3cret-pw");
    const bool withUser = user.problem().empty();
    if (!withUser) {
        std::printf("danted with user/password left out: %s\n", user.problem().c_str());
    }
    struct Case {
        const char* what;
        SocksPeer::Program program;
        ProxyKind kind;
        bool credentials;
        const char* host;  // the target as the browser names it
    };
    const Case cases[] = {
        {"danted socks5", SocksPeer::Program::Danted, ProxyKind::Socks5, false, "localhost"},
        {"danted socks5h, user and password", SocksPeer::Program::Danted, ProxyKind::Socks5h, true,
         "localhost"},
        {"danted socks4", SocksPeer::Program::Danted, ProxyKind::Socks4, false, "127.0.0.1"},
        // danted 1.4 rejects SOCKS4a's names; a socks4a proxy sends an address as SOCKS4 does.
        {"danted socks4a, an address", SocksPeer::Program::Danted, ProxyKind::Socks4a, false, "127.0.0.1"},
        {"microsocks socks5", SocksPeer::Program::Microsocks, ProxyKind::Socks5, false, "127.0.0.1"},
        {"microsocks socks5h, user and password", SocksPeer::Program::Microsocks, ProxyKind::Socks5h, true,
         "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.credentials && c.program == SocksPeer::Program::Danted && !withUser) {
            continue;
        }
        const std::string name = c.program == SocksPeer::Program::Danted ? user.name() : "alice";
        const std::string password = c.program == SocksPeer::Program::Danted ? user.password() : "pa:ss@w";
        SocksPeerOptions options{.listen = "127.0.0.2"};
        if (c.credentials) {
            options.user = name;
            options.password = password;
        }
        SocksPeer peer(c.program, options);
        if (!peer.problem().empty()) {
            std::printf("%s left out: %s\n", c.what, peer.problem().c_str());
            continue;
        }
        ProxyAccess access{c.kind};
        if (c.credentials) {
            access.user = name;
            access.password = password;
        }
        TesselRun tessel(Options({{&peer, access}}, 1));
        ExpectPlainGet(tessel.port(), c.host);
        ExpectTunnel(tessel.port(), c.host);
        EXPECT_EQ(tessel.process().Stdout().find(password), std::string::npos);
    }
}

TEST_F(SocksEndToEndTest, AWrongPasswordFailsOverAndIsNamedOnTheLastTry) {
    SystemUser user("s3cret-pw");
    struct Case {
        const char* what;
        SocksPeer::Program program;
        std::string user, password;
    };
    std::vector<Case> cases = {{"microsocks", SocksPeer::Program::Microsocks, "alice", "right"}};
    if (user.problem().empty()) {
        cases.push_back({"danted", SocksPeer::Program::Danted, user.name(), user.password()});
    } else {
        std::printf("danted left out: %s\n", user.problem().c_str());
    }
    SocksPeer plain(SocksPeer::Program::Microsocks, {.listen = "127.0.0.3"});
    ASSERT_EQ(plain.problem(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SocksPeer guarded(c.program, {.listen = "127.0.0.2", .user = c.user, .password = c.password});
        ASSERT_EQ(guarded.problem(), "") << guarded.Log();
        const Upstream wrong{&guarded, ProxyAccess{ProxyKind::Socks5, c.user, "wrong"}};
        {
            // The next proxy serves the request; the browser sees nothing of the refusal.
            TesselRun tessel(Options({wrong, {&plain, ProxyAccess{ProxyKind::Socks5}}}, 2));
            ExpectPlainGet(tessel.port(), "127.0.0.1");
        }
        TesselRun tessel(Options({wrong}, 1));
        const std::string page =
            Exchange(tessel.port(), "GET " + origin_.Url("page") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(page.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << page;
        EXPECT_NE(page.find("127.0.0.2:" + std::to_string(guarded.port()) + "  credentials refused\n"),
                  std::string::npos)
            << page;
    }
}

// Requests that no SOCKS tunnel can carry are answered, not dropped, and cost the proxy nothing.
TEST_F(SocksEndToEndTest, RequestsASocksProxyCannotCarryAreAnswered) {
    SocksPeer peer(SocksPeer::Program::Microsocks, {.listen = "127.0.0.2"});
    ASSERT_EQ(peer.problem(), "");
    TesselRun tessel(Options({{&peer, ProxyAccess{ProxyKind::Socks5}}}, 1));
    const std::string https = Exchange(tessel.port(), "GET https://127.0.0.1/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(https.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << https;
    EXPECT_NE(https.find("CONNECT tunnel"), std::string::npos) << https;
    const std::string originForm = Exchange(tessel.port(), "GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(originForm.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << originForm;
    // The proxy still serves.
    ExpectPlainGet(tessel.port(), "127.0.0.1");
}

// A browser opens connections ahead of its requests: a SOCKS proxy that waits for the request's
// head past the connect time-out has not failed.
TEST_F(SocksEndToEndTest, ABrowserThatWaitsBeforeItsRequestCostsTheProxyNothing) {
    SocksPeer peer(SocksPeer::Program::Microsocks, {.listen = "127.0.0.2"});
    ASSERT_EQ(peer.problem(), "");
    TesselOptions options = Options({{&peer, ProxyAccess{ProxyKind::Socks5}}}, 1);
    options.settings["RelayConnectTimeOut"] = "1";
    TesselRun tessel(options);
    net::Socket browser = ConnectTo("127.0.0.1", tessel.port());
    ASSERT_TRUE(browser.valid());
    // The idle time itself is what is tested: longer than the connect time-out.
    EXPECT_FALSE(WaitForClose(browser, 1500ms));
    ASSERT_TRUE(SendText(browser, "GET " + origin_.Url("page") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(ReadUntilClosed(browser, 20s), HttpServer::Response(kPage));
}

}  // namespace
