// One proxy test in every mode, against real tinyproxy instances, an echo page and stand-in
// proxies of the tests, all on loopback addresses of their own.
#include "checking/proxy_tester.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "checking/connect_back.h"
#include "checking/local_identity.h"
#include "checking/test_requests.h"
#include "net/socket.h"
#include "state/proxy_kinds.h"
#include "state/settings.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/socks_peers.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;

// The local identity the verdict looks for. Clients on loopback show up as 127.0.0.1 unless a
// proxy binds its outgoing connections elsewhere.
constexpr const char* kLocalIp = "127.0.0.1";
constexpr const char* kLocalHost = "quillon-test-desk";

TinyproxyOptions ProxyOptions(const char* listen, const char* bind, bool xTinyproxy) {
    TinyproxyOptions options;
    options.listen = listen;
    options.bind = bind;
    options.xTinyproxy = xTinyproxy;
    return options;
}

class ProxyTesterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Off 127.0.0.1, so that the Host header of the test request does not carry the local
        // address through every proxy.
        echo_ = new HttpServer("127.0.0.5", EchoResponse);
        // Goes out from the address it is reached at, shows nothing of its client.
        anonymous_ = new Tinyproxy(ProxyOptions("127.0.0.2", "127.0.0.2", false));
        // Tells the far end its client's address in an X-Tinyproxy header.
        telling_ = new Tinyproxy(ProxyOptions("127.0.0.4", "127.0.0.4", true));
        // Goes out from another address than the one it is reached at.
        elsewhere_ = new Tinyproxy(ProxyOptions("127.0.0.3", "127.0.0.11", false));
    }
    static void TearDownTestSuite() {
        delete elsewhere_;
        delete telling_;
        delete anonymous_;
        delete echo_;
    }

    void SetUp() override {
        TimeOut = 1;
        AnonymityTestVia = 0;
        AnonTextURL.Set(echo_->Url("anon"));
        AnonTestSignature.Set("client: ");
        OverrideHost = 1;
        OverrideLocalHost.Set(kLocalHost);
        OverrideIP = 1;
        OverrideLocalIP.Set(kLocalIp);
        LocalAnonPort = FreePort();
        ASSERT_TRUE(DiscoverLocalIdentity());
        pageSeenIpText.Set("");
    }
    void TearDown() override {
        EXPECT_TRUE(WaitUntil([] { return ConnectBackReadersRunning() == 0; }, 5s));
    }

    // Runs one test as the batch does and checks that it ended, leaving the relay's count of open
    // connections alone. The reason it gives goes to `failure`.
    static ProxyRecord Test(const std::string& host, int port, TestFailure* failure = nullptr) {
        ProxyRecord record = MakeProxyRecord(host, port);
        record.inUse = 3;
        TestFailure found = TestProxy(record);
        EXPECT_EQ(record.tested, 1);
        EXPECT_EQ(record.inUse, 3);
        EXPECT_EQ(found == TestFailure::None, record.responding != 0) << host;
        if (failure != nullptr) {
            *failure = found;
        }
        return record;
    }

    static HttpServer* echo_;
    static Tinyproxy* anonymous_;
    static Tinyproxy* telling_;
    static Tinyproxy* elsewhere_;
    RecordedMessages messages;
};

HttpServer* ProxyTesterTest::echo_;
Tinyproxy* ProxyTesterTest::anonymous_;
Tinyproxy* ProxyTesterTest::telling_;
Tinyproxy* ProxyTesterTest::elsewhere_;

TEST_F(ProxyTesterTest, EchoPageModeSortsRealProxies) {
    SilentServer silent("127.0.0.6");
    const int closedPort = FreePort("127.0.0.7");
    enum class Ping { Measured, NoAnswer };
    struct Case {
        const char* name;
        std::string host;
        int port;
        bool responding, anonymous;
        Ping ping;
        TestFailure failure;
    };
    for (const Case& c : {
             Case{"anonymous", "127.0.0.2", anonymous_->port(), true, true, Ping::Measured,
                  TestFailure::None},
             Case{"telling", "127.0.0.4", telling_->port(), true, false, Ping::Measured, TestFailure::None},
             Case{"silent", "127.0.0.6", silent.port(), false, false, Ping::Measured, TestFailure::TimedOut},
             Case{"closed", "127.0.0.7", closedPort, false, false, Ping::NoAnswer, TestFailure::Refused},
             Case{"port 9", "127.0.0.2", 9, false, false, Ping::NoAnswer, TestFailure::PortTooLow},
             Case{"port 10", "127.0.0.7", 10, false, false, Ping::NoAnswer, TestFailure::Refused},
         }) {
        TestFailure failure = TestFailure::NotTested;
        ProxyRecord record = Test(c.host, c.port, &failure);
        EXPECT_EQ(failure, c.failure) << c.name;
        EXPECT_EQ(record.responding, c.responding) << c.name;
        EXPECT_EQ(record.anonymous, c.anonymous) << c.name;
        EXPECT_EQ(std::string(record.ipText), c.host) << c.name;
        EXPECT_EQ(record.address, Loopback(c.host.c_str())) << c.name;
        if (c.ping == Ping::Measured) {
            EXPECT_LT(record.pingMs, 500) << c.name;
        } else {
            EXPECT_EQ(record.pingMs, kNoAnswerMs) << c.name;
        }
    }
    EXPECT_EQ(echo_->Requests().size(), 2u) << "only the two working proxies reached the page";
    EXPECT_TRUE(messages.Texts().empty());
}

// A proxy that asks for a user name and password is tested with the ones the list has for it.
TEST_F(ProxyTesterTest, AProxyWithCredentialsIsTestedWithThem) {
    TinyproxyOptions options = ProxyOptions("127.0.0.8", "127.0.0.8", false);
    options.extraLines = {"BasicAuth alice s3cret"};
    Tinyproxy guarded(options);
    struct Case {
        const char* name;
        int mode;
        ProxyAccess access;
        TestFailure failure;
    };
    // In the connect-back mode the refusal is read from the proxy's reply; waited out, the test
    // would end as "no connect-back". Time enough for a busy machine to answer the right password.
    TimeOut = 30;
    for (const Case& c : {
             Case{"the right password", 0, {ProxyKind::Http, "alice", "s3cret"}, TestFailure::None},
             Case{
                 "a wrong password", 0, {ProxyKind::Http, "alice", "guess"}, TestFailure::CredentialsRefused},
             Case{"none", 0, {}, TestFailure::CredentialsRefused},
             Case{"connect-back, the right password",
                  1,
                  {ProxyKind::Http, "alice", "s3cret"},
                  TestFailure::None},
             Case{"connect-back, a wrong password",
                  1,
                  {ProxyKind::Http, "alice", "guess"},
                  TestFailure::CredentialsRefused},
         }) {
        AnonymityTestVia = c.mode;
        SetProxyAccess("127.0.0.8", guarded.port(), c.access);
        TestFailure failure = TestFailure::NotTested;
        ProxyRecord record = MakeProxyRecord("127.0.0.8", guarded.port());
        if (c.mode == 1) {
            failure = TestSingleProxy(record);
        } else {
            record = Test("127.0.0.8", guarded.port(), &failure);
        }
        EXPECT_EQ(TestFailureText(failure), std::string(TestFailureText(c.failure))) << c.name;
        EXPECT_EQ(record.anonymous, c.failure == TestFailure::None) << c.name;
    }
    ClearProxyAccess();
}

// A SOCKS proxy is tested through a tunnel to the page, in the echo-page and the connect-back
// mode, with its credentials where it has them. It adds no headers: whether the page sees the
// local address decides its anonymity.
TEST_F(ProxyTesterTest, SocksProxiesAreTestedThroughATunnel) {
    // Addresses that do not begin with the local one: the verdict looks for its text anywhere.
    SocksPeer hiding(SocksPeer::Program::Microsocks, {.listen = "127.0.0.22", .bind = "127.0.0.22"});
    SocksPeer showing(SocksPeer::Program::Microsocks, {.listen = "127.0.0.23", .bind = kLocalIp});
    SocksPeer guarded(SocksPeer::Program::Microsocks,
                      {.listen = "127.0.0.24", .bind = "127.0.0.24", .user = "alice", .password = "s3cret"});
    for (const SocksPeer* peer : {&hiding, &showing, &guarded}) {
        ASSERT_EQ(peer->problem(), "");
    }
    struct Case {
        const char* name;
        int mode;
        const SocksPeer& peer;
        ProxyAccess access;
        TestFailure failure;
        bool anonymous;
    };
    const ProxyAccess socks5{ProxyKind::Socks5, "", ""};
    const ProxyAccess socks5h{ProxyKind::Socks5h, "", ""};
    for (const Case& c : {
             Case{"socks5, the page sees the proxy", 0, hiding, socks5, TestFailure::None, true},
             Case{"socks5h, the page sees this machine", 0, showing, socks5h, TestFailure::None, false},
             Case{"the right password",
                  0,
                  guarded,
                  {ProxyKind::Socks5h, "alice", "s3cret"},
                  TestFailure::None,
                  true},
             Case{"a wrong password",
                  0,
                  guarded,
                  {ProxyKind::Socks5, "alice", "guess"},
                  TestFailure::CredentialsRefused,
                  false},
             Case{"no password", 0, guarded, socks5, TestFailure::CredentialsRefused, false},
             Case{"an HTTP proxy listed as SOCKS",
                  0,
                  hiding,
                  {ProxyKind::Http, "", ""},
                  TestFailure::NoSignature,
                  false},
             Case{"connect-back through the tunnel", 1, hiding, socks5, TestFailure::None, true},
         }) {
        AnonymityTestVia = c.mode;
        SetProxyAccess(c.peer.address().c_str(), c.peer.port(), c.access);
        TestFailure failure = TestFailure::NotTested;
        ProxyRecord record = MakeProxyRecord(c.peer.address(), c.peer.port());
        if (c.mode == 1) {
            failure = TestSingleProxy(record);
        } else {
            record = Test(c.peer.address(), c.peer.port(), &failure);
        }
        EXPECT_EQ(TestFailureText(failure), std::string(TestFailureText(c.failure))) << c.name;
        EXPECT_EQ(record.anonymous, c.anonymous) << c.name;
    }
    ClearProxyAccess();
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{});
}

// Behind a router neither the host name nor the local address is what a proxy passes on: the
// user's public address is. The echo page, fetched straight, tells which address it sees; a proxy
// that passes that address on (here 127.0.0.1, in an X-Tinyproxy header) is not anonymous.
TEST_F(ProxyTesterTest, EchoPageModeCatchesAProxyThatPassesOnTheAddressThePageSees) {
    OverrideLocalIP.Set("10.9.8.7");  // no proxy shows this one
    const std::size_t requestsBefore = echo_->Requests().size();
    struct Case {
        const char* host;
        int port;
        bool anonymous;
    };
    for (const Case& c :
         {Case{"127.0.0.2", anonymous_->port(), true}, Case{"127.0.0.4", telling_->port(), false}}) {
        ProxyRecord record = MakeProxyRecord(c.host, c.port);
        TestSingleProxy(record);
        EXPECT_TRUE(record.responding) << c.host;
        EXPECT_EQ(record.anonymous, c.anonymous) << c.host;
        EXPECT_EQ(pageSeenIpText.Get(), "127.0.0.1");
    }
    // Each single test asks the page once straight and once through its proxy.
    EXPECT_EQ(echo_->Requests().size(), requestsBefore + 4);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(ProxyTesterTest, UnresolvableHostKeepsItsTextAndIsNotTried) {
    // A name that the resolver refuses without asking any server.
    TestFailure failure = TestFailure::None;
    ProxyRecord record = Test("bad host!", 8080, &failure);
    EXPECT_EQ(failure, TestFailure::NameNotResolved);
    EXPECT_EQ(std::string(record.ipText), "bad host!");
    EXPECT_EQ(record.address, net::kNoAddress);
    EXPECT_FALSE(record.responding);
    EXPECT_EQ(record.pingMs, kNoAnswerMs);
}

TEST_F(ProxyTesterTest, ReplyRules) {
    struct Case {
        const char* name;
        std::string reply;
        bool holdOpen;
        std::string signature;
        bool responding;
        TestFailure failure;
    };
    const std::string big(20000, 'x');
    for (const Case& c : {
             Case{"signature, then close", "HTTP/1.0 200 OK\r\n\r\nclient: 203.0.113.1\n", false,
                  "client: ", true, TestFailure::None},
             Case{"no signature", "HTTP/1.0 403 Forbidden\r\n\r\nAccess denied\n", false, "client: ", false,
                  TestFailure::NoSignature},
             Case{"signature, held open past the deadline", "HTTP/1.0 200 OK\r\n\r\nclient: 203.0.113.1\n",
                  true, "client: ", false, TestFailure::TimedOut},
             Case{"signature within the first 16374 bytes", "client: " + big, true, "client: ", true,
                  TestFailure::None},
             Case{"signature beyond the bytes read", big + "client: ", false, "client: ", false,
                  TestFailure::NoSignature},
             Case{"empty signature, nothing sent back", "", false, "", true, TestFailure::None},
         }) {
        AnonTestSignature.Set(c.signature);
        ScriptedServer standIn("127.0.0.8", [&](net::Socket& connection, const std::atomic<bool>& stopping) {
            ReadRequestHead(connection, 2000);
            net::SendAll(connection, c.reply.data(), c.reply.size());
            if (c.holdOpen) {
                SleepUnlessStopping(3000, stopping);
            }
        });
        TestFailure failure = TestFailure::NotTested;
        ProxyRecord record = Test("127.0.0.8", standIn.port(), &failure);
        EXPECT_EQ(record.responding, c.responding) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
        EXPECT_TRUE(record.anonymous == record.responding) << c.name;
    }
}

TEST_F(ProxyTesterTest, PortalModeLooksForTheMarker) {
    AnonymityTestVia = 2;
    std::string seen;
    std::mutex seenMutex;
    auto standIn = [&](const std::string& page) {
        return std::make_unique<ScriptedServer>("127.0.0.8",
                                                [&, page](net::Socket& connection, const std::atomic<bool>&) {
                                                    std::string head = ReadRequestHead(connection, 2000);
                                                    {
                                                        std::lock_guard lock(seenMutex);
                                                        seen = head;
                                                    }
                                                    std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + page;
                                                    net::SendAll(connection, reply.data(), reply.size());
                                                });
    };
    auto portal = standIn(std::string("<html><title>") + kPortalMarker + "</title></html>");
    ProxyRecord record = Test("127.0.0.8", portal->port());
    EXPECT_TRUE(record.responding);
    EXPECT_TRUE(record.anonymous);
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen, BuildPortalRequest());
    }
    auto errorPage = standIn("<html>The requested URL could not be retrieved</html>");
    record = Test("127.0.0.8", errorPage->port());
    EXPECT_FALSE(record.responding);
    EXPECT_FALSE(record.anonymous);
}

TEST_F(ProxyTesterTest, ForceModeSendsNothing) {
    AnonymityTestVia = 3;
    SilentServer silent("127.0.0.6");
    ProxyRecord record = Test("127.0.0.6", silent.port());
    EXPECT_TRUE(record.responding);
    EXPECT_FALSE(record.anonymous);
    EXPECT_EQ(record.pingMs, kNoAnswerMs);
    record = Test("bad host!", silent.port());
    EXPECT_FALSE(record.responding);
    EXPECT_TRUE(silent.NothingConnectedBefore("127.0.0.12"));
}

TEST_F(ProxyTesterTest, UnknownModeSaysSoAndTestsNothing) {
    SilentServer silent("127.0.0.6");
    for (int mode : {4, -1}) {
        AnonymityTestVia = mode;
        ProxyRecord record = Test("127.0.0.6", silent.port());
        EXPECT_FALSE(record.responding);
        EXPECT_EQ(record.pingMs, kNoAnswerMs);
    }
    ASSERT_EQ(messages.Messages().size(), 2u);
    for (const RecordedMessage& message : messages.Messages()) {
        EXPECT_EQ(message.caption, "Tessel");
        EXPECT_EQ(message.icon, MessageIcon::Error);
        EXPECT_EQ(message.text, "Unknown anonymity test code, see options...");
        EXPECT_TRUE(message.wait);
    }
    EXPECT_TRUE(silent.NothingConnectedBefore("127.0.0.12"));
}

TEST_F(ProxyTesterTest, ConnectBackModeNeedsTheProxyToComeBackFromItsOwnAddress) {
    AnonymityTestVia = 1;
    struct Case {
        const char* name;
        const char* host;
        int port;
        bool responding, anonymous;
        TestFailure failure;
    };
    for (const Case& c : {
             Case{"comes back from its address", "127.0.0.2", anonymous_->port(), true, true,
                  TestFailure::None},
             Case{"comes back and tells", "127.0.0.4", telling_->port(), true, false, TestFailure::None},
             Case{"comes back from elsewhere", "127.0.0.3", elsewhere_->port(), false, false,
                  TestFailure::NoConnectBack},
         }) {
        // The single test: starts the listener, finds the capture, stops the listener again.
        ProxyRecord record = MakeProxyRecord(c.host, c.port);
        record.responding = 1;  // from an earlier test: the single test clears it first
        record.inUse = 2;       // open relay connections: not the test's to change
        EXPECT_EQ(TestSingleProxy(record), c.failure) << c.name;
        EXPECT_EQ(record.responding, c.responding) << c.name;
        EXPECT_EQ(record.anonymous, c.anonymous) << c.name;
        EXPECT_EQ(record.tested, 1) << c.name;
        EXPECT_EQ(record.inUse, 2) << c.name;
        EXPECT_FALSE(connectBackActive) << c.name;
        // Readers may still hold connections accepted on the port; a new listener binds it all the same.
        net::Socket probe = net::CreateTcpSocket();
        net::SetReuseAddress(probe);
        EXPECT_TRUE(net::Bind(probe, 0, LocalAnonPort) && net::Listen(probe, 1))
            << c.name << ": the listener's port is free again";
    }
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{});
}

TEST_F(ProxyTesterTest, SingleTestLeavesTheRecordAloneWhenTheListenerCannotStart) {
    AnonymityTestVia = 1;
    net::Socket other = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(other, Loopback("127.0.0.1"), LocalAnonPort));
    ProxyRecord record = MakeProxyRecord("127.0.0.2", anonymous_->port());
    record.responding = 1;
    record.pingMs = 42;
    TestSingleProxy(record);
    EXPECT_TRUE(record.responding);
    EXPECT_EQ(record.pingMs, 42);
    EXPECT_EQ(record.tested, 0);
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_NE(messages.Texts()[0].find("Resource conflict"), std::string::npos);
}

}  // namespace
