// The start-up check of tessel --headless while browsers use the relay: it must not hold them up
// until the last proxy is tested, and a shutdown in the middle of it must not lose the verdicts of
// the proxies it had not tested yet.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/tessel_run.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSilentProxies = 20;

class StartupCheckTest : public ::testing::Test {
protected:
    // Mode 0 against a page of our own; the local identity is one that no proxy shows.
    std::map<std::string, std::string> Settings() const {
        return {{"StartupCheck", "1"},
                {"TimeOut", "5"},
                {"MaxThreads", "2"},
                {"AnonymityTestVia", "0"},
                {"AnonTextURL", page_.Url("anon")},
                {"AnonTestSignature", "client: "},
                {"OverrideHost", "1"},
                {"OverrideLocalHost", "quillon-test-desk"},
                {"OverrideIP", "1"},
                {"OverrideLocalIP", "10.9.8.7"}};
    }

    HttpServer page_{"127.0.0.3", EchoResponse};
    // Goes out from an address of its own, so the page does not see ours through it.
    Tinyproxy good_{{.listen = "127.0.0.2", .bind = "127.0.0.5"}};
    SilentServer silent_{"127.0.0.6"};
};

// One working proxy first and twenty that accept and never answer: with TimeOut 5 and three tests
// at a time the check takes over half a minute, but a browser is served as soon as the working
// proxy's test has ended.
TEST_F(StartupCheckTest, ABrowserIsServedAsSoonAsOneProxyWorks) {
    std::vector<ProxyRecord> proxies = {MakeProxyRecord("127.0.0.2", good_.port())};
    for (int i = 0; i < kSilentProxies; ++i) {
        proxies.push_back(MakeProxyRecord("127.0.0.6", silent_.port()));
    }
    TesselRun tessel({.proxies = proxies, .settings = Settings()});

    net::Socket browser = ConnectTo("127.0.0.1", tessel.port());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(SendText(browser, "GET " + page_.Url("through") + " HTTP/1.0\r\n\r\n"));
    const std::string answer = ReadUntilClosed(browser, 60s);
    const int silentTried = silent_.Accepted();
    EXPECT_NE(answer.find("client: 127.0.0.5"), std::string::npos) << answer;
    EXPECT_LT(silentTried, kSilentProxies) << "the browser waited for the whole check";
}

// A shutdown while the start-up check runs saves the list with the verdicts that the proxies not
// yet tested had before: a test cut short says nothing about its proxy.
TEST_F(StartupCheckTest, AShutdownInTheMiddleKeepsTheVerdictsOfUntestedProxies) {
    // Silent proxies of endpoints of their own: the duplicate pass leaves them alone.
    std::vector<std::unique_ptr<SilentServer>> silent;
    std::vector<ProxyRecord> proxies = {UsableProxy("127.0.0.2", good_.port())};
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<SilentServer>("127.0.0.6"));
        proxies.push_back(UsableProxy("127.0.0.6", silent.back()->port()));
    }
    TesselRun tessel({.proxies = proxies, .settings = Settings()});
    // The working proxy's test has ended and three silent ones run.
    auto triedSilent = [&] {
        int tried = 0;
        for (const auto& server : silent) {
            tried += server->Accepted();
        }
        return tried;
    };
    ASSERT_TRUE(WaitUntil([&] { return triedSilent() == 3; }, 30s));
    ASSERT_EQ(tessel.Stop(), 0) << tessel.process().Stderr();

    std::vector<ProxyRecord> saved = tessel.SavedList();
    ASSERT_EQ(saved.size(), proxies.size());
    int working = 0;
    for (const ProxyRecord& record : saved) {
        EXPECT_TRUE(record.responding) << record.host << ":" << record.port;
        EXPECT_TRUE(record.anonymous) << record.host << ":" << record.port;
        working += std::string(record.host) == "127.0.0.2" ? 1 : 0;
    }
    EXPECT_EQ(working, 1);
}

}  // namespace
