// tessel --headless relaying to HTTP proxies that ask for a user name and password: tinyproxy with
// BasicAuth for single requests, tunnels and refused credentials, and HAProxy answering 407 to any
// request of a kept-alive connection that comes without them (tinyproxy serves one request per
// connection).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "state/proxy_kinds.h"
#include "support/child_process.h"
#include "support/echo_server.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/temp_dir.h"
#include "support/tessel_run.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret";
constexpr const char* kPage = "the origin's page\n";

// The origin answers a GET with its page and anything else with what it got: the request line,
// then the body.
std::string OriginAnswer(const HttpRequest& request) {
    if (request.requestLine.rfind("GET ", 0) == 0) {
        return HttpServer::Response(kPage);
    }
    return HttpServer::Response(request.requestLine + "\n" + request.body);
}

// A body of every byte value, with things in it that look like request heads.
std::string Body(std::size_t size) {
    std::string body;
    for (std::size_t i = 0; body.size() < size; ++i) {
        body += i % 97 == 0 ? std::string("\r\n\r\nGET http://x/ HTTP/1.1\r\n\r\n")
                            : std::string(1, static_cast<char>(i));
    }
    body.resize(size);
    return body;
}

// PROXY.KINDS with each proxy an HTTP one with kUser and its password.
std::string KindsFile(const std::vector<std::tuple<std::string, int, std::string>>& proxies) {
    std::vector<KindEntry> entries;
    for (const auto& [host, port, password] : proxies) {
        entries.push_back({host, port, ProxyAccess{ProxyKind::Http, kUser, password}});
    }
    return EncodeKindEntries(entries);
}

std::map<std::string, std::string> Settings() {
    return {{"RelayTries", "3"},          {"RelayConnectTimeOut", "2"}, {"FirstByteTimeOut", "5"},
            {"DemoteAfterFailures", "0"}, {"ConnectOrder", "1"},        {"AutoSort", "0"}};
}

// One response of a kept-alive connection: its head, then as many bytes as its Content-Length
// says. Empty when the connection ended first.
std::string ReadResponse(const net::Socket& socket) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = ReadExactly(socket, 1, 10s);
        if (more.empty()) {
            return head;
        }
        head += more;
    }
    std::size_t length = 0;
    for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
        const std::size_t at = head.find(name);
        if (at != std::string::npos) {
            length = std::stoul(head.substr(at + std::strlen(name)));
        }
    }
    return head + ReadExactly(socket, length, 10s);
}

// "127.0.0.1:<port>", as the origin's address in a request names it.
std::string Authority(const HttpServer& origin) {
    return origin.address() + ":" + std::to_string(origin.port());
}

// Sends `request` on a new connection to the relay and reads until the relay closes it.
std::string Exchange(int relayPort, const std::string& request) {
    net::Socket browser = ConnectTo("127.0.0.1", relayPort);
    if (!browser || !SendText(browser, request)) {
        return "(no connection)";
    }
    return ReadUntilClosed(browser, 20s);
}

std::string Get(const HttpServer& origin) {
    return "GET " + origin.Url("page") + " HTTP/1.1\r\nHost: " + Authority(origin) +
           "\r\nConnection: close\r\n\r\n";
}

std::string Post(const HttpServer& origin, const std::string& body, const std::string& more = "") {
    return "POST " + origin.Url("form") + " HTTP/1.1\r\nHost: " + Authority(origin) + "\r\n" + more +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool Served(const std::string& answer, const std::string& content) {
    return answer.rfind("HTTP/1.", 0) == 0 && answer.find(" 200 ") == 8 &&
           answer.find(content) != std::string::npos;
}

// HAProxy as an HTTP proxy that keeps its browser connections alive and wants the credentials in
// every request head: one without them gets a 407, and the connection stays open.
class CheckingProxy {
public:
    CheckingProxy(const char* address, int originPort) : address_(address) {
        port_ = FreePort(address);
        const std::string config =
            "global\n"
            "    maxconn 64\n"
            "defaults\n"
            "    mode http\n"
            "    timeout connect 5s\n"
            "    timeout client 30s\n"
            "    timeout server 30s\n"
            "    option http-keep-alive\n"
            "frontend proxy\n"
            "    bind " +
            address_ + ":" + std::to_string(port_) +
            "\n"
            "    http-request return status 407 content-type text/plain string refused hdr "
            "Proxy-Authenticate \"Basic realm=q\" unless { req.hdr(Proxy-Authorization) -m str \"" +
            BasicValue() +
            "\" }\n"
            "    default_backend origin\n"
            "backend origin\n"
            "    server origin 127.0.0.1:" +
            std::to_string(originPort) + "\n";
        WriteFileText(dir_.File("haproxy.cfg"), config);
        process_ = std::make_unique<ChildProcess>(ChildProcess::Options{
            {"/usr/sbin/haproxy", "-db", "-f", dir_.File("haproxy.cfg")}, {}, {}, dir_.path()});
        if (!WaitUntil([&] { return !process_->Running() || ConnectTo(address, port_).valid(); }, 10s) ||
            !process_->Running()) {
            problem_ = "haproxy did not start: " + process_->Stderr();
        }
    }
    ~CheckingProxy() {
        process_->Signal(SIGTERM);
        process_->WaitForExit(5s);
    }
    int port() const { return port_; }
    const std::string& problem() const { return problem_; }

    // Proxy-Authorization's value for kUser and kPassword, written out here rather than taken
    // from the code under test.
    static std::string BasicValue() { return "Basic YWxpY2U6czNjcmV0"; }

private:
    std::string address_;
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    std::string problem_;
};

class CredentialsEndToEndTest : public testing::Test {
protected:
    HttpServer origin_{"127.0.0.1", OriginAnswer};
};

TEST_F(CredentialsEndToEndTest, AGetAPostAndATunnelThroughTinyproxyThatAsksForCredentials) {
    Tinyproxy proxy({.listen = "127.0.0.2", .basicAuth = std::string(kUser) + " " + kPassword});
    EchoServer echo;
    TesselRun tessel({.proxies = {UsableProxy("127.0.0.2", proxy.port())},
                      .settings = Settings(),
                      .kindsFile = KindsFile({{"127.0.0.2", proxy.port(), kPassword}})});

    // Without the credentials tinyproxy refuses: the relay is what adds them.
    {
        net::Socket direct = ConnectTo("127.0.0.2", proxy.port());
        ASSERT_TRUE(SendText(direct, Get(origin_)));
        EXPECT_EQ(ReadUntilClosed(direct, 10s).rfind("HTTP/1.0 407 ", 0), 0u);
    }
    const std::string page = Exchange(tessel.port(), Get(origin_));
    EXPECT_TRUE(Served(page, kPage)) << page;

    // A body past what the relay keeps for a second try goes through the copy loop's reader, and a
    // browser's own credentials give way to the proxy's.
    const std::string body = Body(200000);
    const std::string posted =
        Exchange(tessel.port(), Post(origin_, body, "Proxy-Authorization: Basic d3Jvbmc6d3Jvbmc=\r\n"));
    EXPECT_TRUE(Served(posted, "POST /form HTTP/1.")) << posted.substr(0, 300);
    EXPECT_EQ(posted.size() > body.size() ? posted.substr(posted.size() - body.size()) : "", body)
        << "the body reached the origin byte for byte";

    // A tunnel: after the proxy's 200 every byte goes both ways unread, heads' lookalikes too.
    net::Socket browser = ConnectTo("127.0.0.1", tessel.port());
    const std::string target = "127.0.0.1:" + std::to_string(echo.port());
    ASSERT_TRUE(SendText(browser, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    const std::string established = ReadResponse(browser);
    ASSERT_NE(established.find(" 200 "), std::string::npos) << established;
    const std::string data = Body(100000);
    ASSERT_TRUE(SendText(browser, data));
    EXPECT_EQ(ReadExactly(browser, data.size(), 10s), data);
}

TEST_F(CredentialsEndToEndTest, EveryRequestOfAKeptAliveConnectionCarriesTheCredentials) {
    CheckingProxy proxy("127.0.0.4", origin_.port());
    ASSERT_EQ(proxy.problem(), "");
    TesselRun tessel({.proxies = {UsableProxy("127.0.0.4", proxy.port())},
                      .settings = Settings(),
                      .kindsFile = KindsFile({{"127.0.0.4", proxy.port(), kPassword}})});
    {
        // The proxy refuses a request without them and keeps the connection for the next one.
        net::Socket direct = ConnectTo("127.0.0.4", proxy.port());
        ASSERT_TRUE(SendText(
            direct, "GET " + origin_.Url("page") + " HTTP/1.1\r\nHost: " + Authority(origin_) + "\r\n\r\n"));
        EXPECT_NE(ReadResponse(direct).find(" 407 "), std::string::npos);
        ASSERT_TRUE(SendText(direct, "GET " + origin_.Url("page") +
                                         " HTTP/1.1\r\nHost: " + Authority(origin_) + "\r\n" +
                                         "Proxy-Authorization: " + CheckingProxy::BasicValue() + "\r\n\r\n"));
        EXPECT_TRUE(Served(ReadResponse(direct), kPage));
    }
    net::Socket browser = ConnectTo("127.0.0.1", tessel.port());
    const std::string get =
        "GET " + origin_.Url("page") + " HTTP/1.1\r\nHost: " + Authority(origin_) + "\r\n\r\n";
    const std::string small = Body(3000);
    const std::string large = Body(150000);
    struct Step {
        std::string request;
        std::string content;  // in the answer
    };
    const Step steps[] = {
        {get, kPage},
        {Post(origin_, small), small},
        {get, kPage},
        {Post(origin_, large, "Expect: 100-continue\r\nProxy-Authorization: Basic d3Jvbmc6d3Jvbmc=\r\n"),
         large},
        {get, kPage},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.request.substr(0, step.request.find("\r\n")));
        ASSERT_TRUE(SendText(browser, step.request));
        std::string answer = ReadResponse(browser);
        // HAProxy passes the origin's 100 Continue on before the answer.
        if (answer.rfind("HTTP/1.1 100 ", 0) == 0) {
            answer = ReadResponse(browser);
        }
        ASSERT_TRUE(Served(answer, step.content)) << answer.substr(0, 300);
    }
    EXPECT_EQ(origin_.Requests().size(), 6u) << "one for the direct check, five through the relay";
}

// tinyproxy refuses an unknown password with a 401: to a plain request that could be the site's
// own answer, and goes back to the browser; only to a CONNECT is it certainly the proxy's. HAProxy
// answers 407, which is the proxy's for every method.
TEST_F(CredentialsEndToEndTest, RefusedCredentialsFailOverAndTheLastTryNamesThem) {
    Tinyproxy refusing({.listen = "127.0.0.2", .basicAuth = std::string(kUser) + " " + kPassword});
    Tinyproxy accepting({.listen = "127.0.0.3", .basicAuth = std::string(kUser) + " " + kPassword});
    CheckingProxy checking("127.0.0.4", origin_.port());
    ASSERT_EQ(checking.problem(), "");
    const std::string connect =
        "CONNECT " + Authority(origin_) + " HTTP/1.1\r\nHost: " + Authority(origin_) + "\r\n\r\n";
    auto named = [](const std::string& address, int port) {
        return "  " + address + ":" + std::to_string(port) + "  credentials refused\n";
    };
    // A wrong password first, then the right one: every method goes on to the next proxy, a POST
    // too, since the refusing proxy passed nothing on. (The tinyproxy with a wrong password is
    // left out of the plain requests' list: its 401 would be their answer.)
    {
        TesselRun tessel({.proxies = {UsableProxy("127.0.0.4", checking.port(), true, 10),
                                      UsableProxy("127.0.0.3", accepting.port(), true, 30)},
                          .settings = Settings(),
                          .kindsFile = KindsFile({{"127.0.0.4", checking.port(), "wrong"},
                                                  {"127.0.0.3", accepting.port(), kPassword}})});
        const std::string page = Exchange(tessel.port(), Get(origin_));
        EXPECT_TRUE(Served(page, kPage)) << page;
        const std::string posted = Exchange(tessel.port(), Post(origin_, "a=b", "Connection: close\r\n"));
        EXPECT_TRUE(Served(posted, "POST /form HTTP/1.1\na=b")) << posted;
    }
    {
        TesselRun tessel({.proxies = {UsableProxy("127.0.0.4", checking.port(), true, 10),
                                      UsableProxy("127.0.0.2", refusing.port(), true, 20),
                                      UsableProxy("127.0.0.3", accepting.port(), true, 30)},
                          .settings = Settings(),
                          .kindsFile = KindsFile({{"127.0.0.4", checking.port(), "wrong"},
                                                  {"127.0.0.2", refusing.port(), "wrong"},
                                                  {"127.0.0.3", accepting.port(), kPassword}})});
        net::Socket browser = ConnectTo("127.0.0.1", tessel.port());
        ASSERT_TRUE(SendText(browser, connect));
        const std::string established = ReadResponse(browser);
        EXPECT_NE(established.find(" 200 "), std::string::npos) << established;
        EXPECT_EQ(established.find(" 40"), std::string::npos)
            << "no refusal reaches the browser: " << established;
    }
    // Wrong passwords alone: the browser gets the page that says why.
    struct Case {
        std::string request;
        std::vector<ProxyRecord> proxies;
        std::string kinds;
        std::string tried;
    };
    const Case cases[] = {
        {Get(origin_),
         {UsableProxy("127.0.0.4", checking.port())},
         KindsFile({{"127.0.0.4", checking.port(), "wrong"}}),
         named("127.0.0.4", checking.port())},
        {connect,
         {UsableProxy("127.0.0.2", refusing.port(), true, 10),
          UsableProxy("127.0.0.4", checking.port(), true, 20)},
         KindsFile({{"127.0.0.2", refusing.port(), "wrong"}, {"127.0.0.4", checking.port(), "wrong"}}),
         named("127.0.0.2", refusing.port()) + named("127.0.0.4", checking.port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        TesselRun tessel({.proxies = c.proxies, .settings = Settings(), .kindsFile = c.kinds});
        const std::string answer = Exchange(tessel.port(), c.request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("\n\nProxies tried:\n" + c.tried), std::string::npos) << answer;
    }
}

}  // namespace
