// The local identity: the overrides, their cuts, a name that resolves, and the end of the wait
// for one that does not when the program quits.
#include "checking/local_identity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "state/flags.h"
#include "support/net_helpers.h"

namespace {

using namespace std::chrono_literals;

TEST(LocalIdentityTest, OverridesAndLookup) {
    struct Case {
        int overrideHost;
        std::string localHost;
        int overrideIp;
        std::string localIp;
        std::string hostName, ipText;
    };
    for (const Case& c : {
             Case{1, "desk", 1, "10.0.0.7", "desk", "10.0.0.7"},
             Case{1, "", 1, "", "", ""},
             Case{1, std::string(300, 'h'), 1, "10.100.100.100:8080", std::string(255, 'h'),
                  "10.100.100.100:"},
             // No IP override: the host name is looked up (a dotted name resolves without any server).
             Case{1, "127.0.0.9", 0, "ignored", "127.0.0.9", "127.0.0.9"},
         }) {
        OverrideHost = c.overrideHost;
        OverrideLocalHost.Set(c.localHost);
        OverrideIP = c.overrideIp;
        OverrideLocalIP.Set(c.localIp);
        ASSERT_TRUE(DiscoverLocalIdentity());
        EXPECT_EQ(localHostName.Get(), c.hostName);
        EXPECT_EQ(localIpText.Get(), c.ipText);
    }
}

TEST(LocalIdentityTest, WaitForAnUnresolvableNameEndsWhenQuitting) {
    OverrideHost = 1;
    OverrideLocalHost.Set("bad host!");  // refused by the resolver without asking any server
    OverrideIP = 0;
    std::atomic<bool> done{false};
    bool result = true;
    std::thread discover([&] {
        result = DiscoverLocalIdentity();
        done = true;
    });
    std::this_thread::sleep_for(450ms);  // two retries
    EXPECT_FALSE(done) << "offline: it keeps asking";
    quitFlag = true;
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 1s));
    discover.join();
    quitFlag = false;
    EXPECT_FALSE(result);
    EXPECT_EQ(localHostName.Get(), "bad host!");
}

}  // namespace
