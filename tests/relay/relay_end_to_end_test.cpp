// tessel --headless between real clients and real upstream proxies (tinyproxy) on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "state/proxy_file.h"
#include "support/echo_server.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/tessel_run.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Sends `request` through the relay and reads the whole answer.
std::string Exchange(int relayPort, const std::string& request) {
    net::Socket browser = ConnectTo("127.0.0.1", relayPort);
    if (!browser) {
        return "(no connection)";
    }
    std::thread sender([&] { SendText(browser, request); });
    std::string answer = ReadUntilClosed(browser, 20s);
    sender.join();
    return answer;
}

// An origin that answers each request at once with the address it saw the connection come from,
// and then holds the connection open until its peer closes it: the relay that carries it stays
// busy, with its in-use count raised.
void AnswerWithClientAndHold(net::Socket& connection, const std::atomic<bool>& stopping) {
    ReadRequestHead(connection, 10000);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&peer), &length);
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nclient: " +
                               net::DottedAddress(peer.sin_addr.s_addr) + "\n";
    net::SendAll(connection, answer.data(), answer.size());
    while (!stopping && !WaitForClose(connection, 50ms)) {
    }
}

// A connection through the relay that fetches `url` from such an origin and stays open; `client`
// is the address that the origin saw.
struct HeldFetch {
    net::Socket browser;
    std::string client = "(no answer)";
};

HeldFetch FetchAndHold(int relayPort, const std::string& url) {
    HeldFetch fetch{ConnectTo("127.0.0.1", relayPort)};
    if (!fetch.browser || !SendText(fetch.browser, "GET " + url + " HTTP/1.0\r\n\r\n")) {
        return fetch;
    }
    std::string answer;
    std::size_t at;
    while ((at = answer.find("client: ")) == std::string::npos ||
           answer.find('\n', at) == std::string::npos) {
        std::string more = ReadExactly(fetch.browser, 1, 10s);
        if (more.empty()) {
            return fetch;
        }
        answer += more;
    }
    fetch.client = answer.substr(at + 8, answer.find('\n', at) - at - 8);
    return fetch;
}

TEST(RelayEndToEndTest, TunnelledExchangeArrivesAndReturnsByteForByte) {
    const std::string body = RandomBytes(4 << 20, 1);
    const std::string reply = HttpServer::Response(RandomBytes(6 << 20, 2), 200, "application/octet-stream");
    HttpServer origin("127.0.0.1", [&](const HttpRequest&) { return reply; });
    Tinyproxy proxy({.listen = "127.0.0.2"});
    TesselRun tessel({.proxies = {UsableProxy("127.0.0.2", proxy.port())}});

    // Through CONNECT the proxy passes the request and the reply on unchanged.
    net::Socket browser = ConnectTo("127.0.0.1", tessel.port());
    ASSERT_TRUE(browser);
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    ASSERT_TRUE(SendText(browser, "CONNECT " + target + " HTTP/1.0\r\n\r\n"));
    std::string established;
    while (established.find("\r\n\r\n") == std::string::npos) {
        std::string more = ReadExactly(browser, 1, 10s);
        ASSERT_FALSE(more.empty()) << established;
        established += more;
    }
    ASSERT_NE(established.find(" 200 "), std::string::npos) << established;

    const std::string request =
        "POST /upload HTTP/1.0\r\nHost: " + target +
        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    std::thread sender([&] { SendText(browser, request); });
    std::string answer = ReadUntilClosed(browser, 30s);
    sender.join();
    EXPECT_TRUE(answer == reply) << "reply of " << answer.size() << " bytes, expected " << reply.size();
    std::vector<HttpRequest> seen = origin.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].raw == request)
        << "request of " << seen[0].raw.size() << " bytes, expected " << request.size();

    // A plain proxy request: the proxy fetches the page and the body comes back whole.
    HttpServer page("127.0.0.1", [&](const HttpRequest&) { return reply; });
    std::string fetched = Exchange(tessel.port(), "GET " + page.Url("big") + " HTTP/1.0\r\n\r\n");
    ASSERT_GE(fetched.size(), reply.size() - reply.find("\r\n\r\n"));
    EXPECT_TRUE(fetched.substr(fetched.find("\r\n\r\n")) == reply.substr(reply.find("\r\n\r\n")));
}

TEST(RelayEndToEndTest, SettingsChooseTheProxy) {
    ScriptedServer origin("127.0.0.1", AnswerWithClientAndHold);
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/who";
    // Each proxy connects to the origin from an address of its own, which the origin tells.
    Tinyproxy anonymous({.listen = "127.0.0.2", .bind = "127.0.0.2"});
    Tinyproxy revealing({.listen = "127.0.0.3", .bind = "127.0.0.3"});
    const std::vector<ProxyRecord> list = {UsableProxy("127.0.0.2", anonymous.port(), true),
                                           UsableProxy("127.0.0.3", revealing.port(), false)};
    struct Case {
        const char* selection;
        const char* order;
        std::vector<std::string> clients;
    };
    // Every connection stays open until the case ends, so each choice sees the in-use counts of
    // the relays before it: the third of "next available" finds both records busy once and
    // takes the first one it meets.
    const Case cases[] = {
        {"0", "1", {"127.0.0.2", "127.0.0.2", "127.0.0.2"}},  // anonymous only, fastest first
        {"1", "1", {"127.0.0.3", "127.0.0.3", "127.0.0.3"}},  // non-anonymous only
        {"2", "2", {"127.0.0.3", "127.0.0.2", "127.0.0.3"}},  // all, next available from record 1
    };
    for (const Case& c : cases) {
        TesselRun tessel(
            {.proxies = list, .settings = {{"ConnectSelection", c.selection}, {"ConnectOrder", c.order}}});
        std::vector<HeldFetch> fetches;
        std::vector<std::string> clients;
        for (std::size_t i = 0; i < c.clients.size(); ++i) {
            fetches.push_back(FetchAndHold(tessel.port(), url));
            clients.push_back(fetches.back().client);
        }
        EXPECT_EQ(clients, c.clients) << "ConnectSelection " << c.selection << ", ConnectOrder " << c.order;
    }
}

TEST(RelayEndToEndTest, EmptyListIsAnsweredWithAPageThatSaysSo) {
    TesselRun tessel({});
    for (int i = 0; i < 3; ++i) {
        net::Socket browser = ConnectTo("127.0.0.1", tessel.port());
        ASSERT_TRUE(browser);
        SendText(browser, "GET http://127.0.0.1/ HTTP/1.0\r\n\r\n");
        const std::string answer = ReadUntilClosed(browser, 5s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << "connection " << i;
        EXPECT_NE(answer.find("the proxy list is empty"), std::string::npos) << answer;
    }
}

TEST(RelayEndToEndTest, StopSignalSavesTheListWithTheBlendedFailure) {
    struct Case {
        int signal;
        bool portArgument;
    };
    for (Case c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
        const int refusing = FreePort("127.0.0.2");
        const int storedPort = FreePort();
        const int runPort = FreePort();
        TesselOptions options{.proxies = {UsableProxy("127.0.0.2", refusing, true, 150)},
                              .settings = {{"ConnectionsLog", "1"}, {"PortNo", std::to_string(storedPort)}}};
        if (c.portArgument) {
            options.arguments = {"--port", std::to_string(runPort)};
        }
        TesselRun tessel(options);
        const std::string settingsBefore = ReadFileText(tessel.SettingsPath());
        EXPECT_EQ(tessel.port(), storedPort);
        const int port = c.portArgument ? runPort : storedPort;
        EXPECT_TRUE(tessel.process().WaitForOutput(
            "Accepting browser connections on 127.0.0.1:" + std::to_string(port) + "\n", 5s));

        net::Socket browser = ConnectTo("127.0.0.1", port);
        ASSERT_TRUE(browser) << "signal " << c.signal;
        const std::string answer = ReadUntilClosed(browser, 5s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u)
            << "the page, then the close: " << answer;
        const std::string line = " \t127.0.0.2:" + std::to_string(refusing) + " \tconnection failed\n";
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ReadFileText(tessel.folder().File("proxy_conn.log")).find(line) != std::string::npos;
            },
            5s));

        tessel.process().Signal(c.signal);
        EXPECT_EQ(tessel.process().WaitForExit(10s), std::optional<int>(0)) << tessel.process().Stderr();
        std::vector<ProxyRecord> saved = tessel.SavedList();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].pingMs, 10134) << "150 blended with a failed connect";
        EXPECT_EQ(ReadFileText(tessel.SettingsPath()), settingsBefore) << "--port is not stored";
    }
}

TEST(RelayEndToEndTest, PortTakenAtStartEndsTheRelayWithExitCode1AndSavesTheList) {
    net::Socket other = net::CreateTcpSocket();
    const int taken = FreePort();
    ASSERT_TRUE(net::Bind(other, Loopback(), taken) && net::Listen(other, 4));
    // A list in the older layout (version 1, without the enabled byte): a save writes it anew in
    // the current one, which shows that the list was saved.
    const ProxyRecord record = UsableProxy("127.0.0.2", 3128);
    const std::vector<uint8_t> current = EncodeProxyList(&record, 1);
    std::string older(current.begin(), current.end() - 1);
    older[4] = 1;
    TesselRun tessel(
        {.settings = {{"PortNo", std::to_string(taken)}}, .waitUntilAccepting = false, .listFile = older});

    EXPECT_EQ(tessel.process().WaitForExit(20s), std::optional<int>(1)) << tessel.process().Stderr();
    const std::string message = "Tessel: Resource conflict: port number " + std::to_string(taken) +
                                " is already taken by some other program. Please terminate that program or "
                                "configure Quillon to use another port.\n";
    std::string errors = tessel.process().Stderr();
    EXPECT_NE(errors.find(message), std::string::npos) << errors;
    EXPECT_EQ(errors.find(message), errors.rfind(message)) << "reported once";
    EXPECT_EQ(tessel.process().Stdout().find("Accepting"), std::string::npos);
    EXPECT_TRUE(ReadFileText(tessel.folder().File(kProxyFileName)) ==
                std::string(current.begin(), current.end()))
        << "PROXY.DAT saved as at a normal shutdown";
}

}  // namespace
