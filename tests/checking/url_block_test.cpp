// The URL-block test: URL parsing, header stripping and the verdict as tables, then the whole test
// against an origin of the tests, tinyproxy and a stand-in proxy that blocks.
#include "checking/url_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "state/settings.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::string_literals;

TEST(UrlBlockRulesTest, ParseHttpUrl) {
    struct Case {
        std::string url;
        std::string host;
        int port;
        std::string path;
        bool valid;
    };
    for (const Case& c : {
             Case{"http://www.example.net/a/b?c=d", "www.example.net", 80, "/a/b?c=d", true},
             Case{"www.example.net/a?b", "www.example.net", 80, "/a?b", true},  // no scheme
             Case{"www.example.net:8080", "www.example.net", 8080, "/", true},
             Case{"ftp://files.example.net:21/x", "files.example.net", 21, "/x",
                  true},  // any scheme is skipped
             Case{"Svn+SSH.1-x://h/p", "h", 80, "/p", true},
             // Only a scheme at the start counts: a URL in the query is part of the path.
             Case{"www.example.com/redirect?to=http://evil.test/x", "www.example.com", 80,
                  "/redirect?to=http://evil.test/x", true},
             Case{"h:8080/?u=ftp://evil.test:1/y", "h", 8080, "/?u=ftp://evil.test:1/y", true},
             Case{"1http://h/p", "1http", 0, "//h/p", false},  // a scheme starts with a letter
             Case{"http://h:8080x/y", "h", 8080, "/y", true},
             Case{"http://h:65535/y", "h", 65535, "/y", true},
             // Ports that no connection can use.
             Case{"http://h:65616/y", "h", 65616, "/y", false},
             Case{"http://h:99999999999/y", "h", INT32_MAX, "/y", false},
             Case{"http://h:0/y", "h", 0, "/y", false},
             Case{"http://h:/y", "h", 0, "/y", false},
             Case{"http://user:secret@h/y", "user", 0, "/y", false},  // user information is not recognised
             Case{"", "", 80, "/", true},
             Case{"http://" + std::string(300, 'h') + "/p", std::string(255, 'h'), 80, "/p", true},
             Case{"http://h/" + std::string(2000, 'p'), "h", 80, "/" + std::string(1022, 'p'), true},
         }) {
        HttpUrl parsed = ParseHttpUrl(c.url);
        EXPECT_EQ(parsed.host, c.host) << c.url;
        EXPECT_EQ(parsed.port, c.port) << c.url;
        EXPECT_EQ(parsed.path, c.path) << c.url;
        EXPECT_EQ(parsed.valid, c.valid) << c.url;
    }
}

TEST(UrlBlockRulesTest, Requests) {
    EXPECT_EQ(BuildDirectRequest(ParseHttpUrl("http://h.example:8080/a?b")),
              "GET /a?b HTTP/1.0\r\nAccept: */*\r\nRange: bytes=0-\r\nHost: h.example\r\n\r\n");
    EXPECT_EQ(BuildProxyRequest(ParseHttpUrl("h.example:8080/a?b")),
              "GET http://h.example:8080/a?b HTTP/1.0\r\nAccept: */*\r\nRange: bytes=0-\r\nHost: "
              "h.example\r\n\r\n");
    EXPECT_EQ(BuildProxyRequest(ParseHttpUrl("http://h.example/")),
              "GET http://h.example/ HTTP/1.0\r\nAccept: */*\r\nRange: bytes=0-\r\nHost: h.example\r\n\r\n");
}

TEST(UrlBlockRulesTest, StripHttpHeaderAndComparedPart) {
    struct Case {
        std::string response;
        std::string body;
    };
    for (const Case& c : {
             Case{"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore", "body\r\n\r\nmore"},
             Case{"HTTP/1.0 200 OK\r\n\r\n", ""},
             Case{"no blank line at all", "no blank line at all"},
             Case{"HTTP/1.0 200\0 OK\r\n\r\nbody"s,
                  "HTTP/1.0 200\0 OK\r\n\r\nbody"s},  // the search ends at a zero
             Case{"H\r\n\r\nbin\0ary"s, "bin\0ary"s},
         }) {
        EXPECT_EQ(StripHttpHeader(c.response), c.body) << c.response;
    }
    EXPECT_EQ(ComparedPart("abcdef", 3), "abc");
    EXPECT_EQ(ComparedPart("ab", 3), "ab");
}

TEST(UrlBlockRulesTest, Judge) {
    struct Case {
        const char* reference;
        const char* viaProxy;
        std::optional<std::string_view> again;
        UrlBlockOutcome outcome;
    };
    for (const Case& c : {
             Case{"page", "page", std::nullopt, UrlBlockOutcome::Delivered},
             Case{"page", "denied", "page", UrlBlockOutcome::Blocked},
             Case{"page", "pag", "page", UrlBlockOutcome::Blocked},  // shorter is different
             Case{"page 1", "page 2", "page 3", UrlBlockOutcome::ContentChanges},
             Case{"page", "denied", std::nullopt,
                  UrlBlockOutcome::ContentChanges},  // gone on the second fetch
         }) {
        EXPECT_EQ(JudgeUrlBlock(c.reference, c.viaProxy, c.again), c.outcome)
            << c.reference << "/" << c.viaProxy;
    }
}

class UrlBlockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        origin_ = new HttpServer("127.0.0.5", [](const HttpRequest& request) {
            if (request.requestLine == "GET /changing HTTP/1.0") {
                static std::atomic<int> visits{0};
                return HttpServer::Response("Counter page\nvisit " + std::to_string(++visits) + "\n");
            }
            return HttpServer::Response("A page that stays the same.\n" + std::string(500, 's'));
        });
        TinyproxyOptions options;
        options.listen = "127.0.0.2";
        tinyproxy_ = new Tinyproxy(options);
    }
    static void TearDownTestSuite() {
        delete tinyproxy_;
        delete origin_;
    }
    // Every peer answers and closes at once; the time limit only ends a test gone wrong.
    void SetUp() override { TimeOut = 30; }

    static HttpServer* origin_;
    static Tinyproxy* tinyproxy_;
    RecordedMessages messages;
};

HttpServer* UrlBlockTest::origin_;
Tinyproxy* UrlBlockTest::tinyproxy_;

TEST_F(UrlBlockTest, OutcomesAgainstRealPeers) {
    std::mutex headMutex;
    std::string blockerHead;
    ScriptedServer blocker("127.0.0.3", [&](net::Socket& connection, const std::atomic<bool>&) {
        std::string head = ReadRequestHead(connection, 2000);
        {
            std::lock_guard lock(headMutex);
            blockerHead = head;
        }
        std::string reply = HttpServer::Response("Access to this site is blocked by policy.", 403);
        net::SendAll(connection, reply.data(), reply.size());
    });
    const std::string stable = origin_->Url("stable");
    const std::string changing = origin_->Url("changing");
    const std::string withoutScheme = stable.substr(7);
    const int closedOriginPort = FreePort("127.0.0.5");
    const int closedProxyPort = FreePort("127.0.0.4");
    // Names a server that is not there: fetched from, it would make the URL look invalid.
    const std::string urlInQuery =
        withoutScheme + "?to=http://127.0.0.4:" + std::to_string(closedProxyPort) + "/x";
    // Its low 16 bits are the origin's port.
    const std::string portBeyond16Bits =
        "http://127.0.0.5:" + std::to_string(origin_->port() + 65536) + "/stable";

    struct Case {
        const char* name;
        const char* proxyHost;
        int proxyPort;
        std::string url;
        int n;
        bool respondingBefore;
        bool result, respondingAfter, contentChanges;
        bool anyTraffic;
    };
    for (const Case& c : {
             Case{"delivered", "127.0.0.2", tinyproxy_->port(), stable, 100, false, true, true, false, true},
             Case{"without scheme", "127.0.0.2", tinyproxy_->port(), withoutScheme, 100, false, true, true,
                  false, true},
             Case{"URL in the query", "127.0.0.2", tinyproxy_->port(), urlInQuery, 100, false, true, true,
                  false, true},
             Case{"blocked", "127.0.0.3", blocker.port(), stable, 100, true, true, false, false, true},
             Case{"changing", "127.0.0.2", tinyproxy_->port(), changing, 100, true, true, true, true, true},
             Case{"changing beyond N", "127.0.0.2", tinyproxy_->port(), changing, 12, false, true, true,
                  false, true},
             Case{"unresolvable URL", "127.0.0.2", tinyproxy_->port(), "http://bad host!/x", 100, true, false,
                  true, false, false},
             Case{"silent origin", "127.0.0.2", tinyproxy_->port(),
                  "http://127.0.0.5:" + std::to_string(closedOriginPort) + "/", 100, true, false, true, false,
                  false},
             Case{"port beyond 65535", "127.0.0.2", tinyproxy_->port(), portBeyond16Bits, 100, true, false,
                  true, false, false},
             Case{"port 0", "127.0.0.2", tinyproxy_->port(), "http://127.0.0.5:0/stable", 100, true, false,
                  true, false, false},
             Case{"proxy not there", "127.0.0.4", closedProxyPort, stable, 100, true, true, false, false,
                  true},
             Case{"proxy port 9", "127.0.0.2", 9, stable, 100, true, true, false, false, false},
             Case{"N = 0", "127.0.0.2", tinyproxy_->port(), stable, 0, true, false, true, false, false},
         }) {
        const std::size_t originRequestsBefore = origin_->Requests().size();
        ProxyRecord record = MakeProxyRecord(c.proxyHost, c.proxyPort);
        record.responding = c.respondingBefore;
        bool contentChanges = !c.contentChanges;  // the test clears it first
        EXPECT_EQ(TestUrlBlocked(record, c.url, c.n, contentChanges), c.result) << c.name;
        EXPECT_EQ(record.responding, c.respondingAfter) << c.name;
        EXPECT_EQ(contentChanges, c.contentChanges) << c.name;
        EXPECT_EQ(origin_->Requests().size() > originRequestsBefore, c.anyTraffic) << c.name;
    }
    EXPECT_TRUE(messages.Texts().empty()) << "the caller shows the messages";

    // The proxy gets the absolute URL with the port, the Host header the host alone; the origin gets
    // the path.
    std::lock_guard lock(headMutex);
    EXPECT_EQ(blockerHead,
              "GET " + stable + " HTTP/1.0\r\nAccept: */*\r\nRange: bytes=0-\r\nHost: 127.0.0.5\r\n\r\n");
    ASSERT_FALSE(origin_->Requests().empty());
    EXPECT_EQ(origin_->Requests()[0].raw,
              "GET /stable HTTP/1.0\r\nAccept: */*\r\nRange: bytes=0-\r\nHost: 127.0.0.5\r\n\r\n");
}

}  // namespace
