// The local identity: the overrides and their cuts, the address of the default route, the name
// lookup where there is no such route and the wait for a name that does not resolve; and the
// address that an echo page reports for a request made straight to it.
#include "checking/local_identity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/route.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "state/flags.h"
#include "support/net_helpers.h"

namespace {

using namespace std::chrono_literals;

// The interface of the default route, from the kernel's routing table; nullopt without one.
std::optional<std::string> DefaultRouteInterface() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the heading
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask;
        if (destination == "00000000" && mask == "00000000" && (std::stoul(flags, nullptr, 16) & RTF_UP)) {
            return name;
        }
    }
    return std::nullopt;
}

std::vector<std::string> AddressesOf(const std::string& interface) {
    std::vector<std::string> addresses;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        return addresses;
    }
    for (ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            interface == entry->ifa_name) {
            addresses.push_back(
                net::DottedAddress(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
        }
    }
    freeifaddrs(all);
    return addresses;
}

class LocalIdentityTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetRouteProbeAddress(0);
        quitFlag = false;
        TimeOut = 10;
    }
};

TEST_F(LocalIdentityTest, OverridesAndLookup) {
    // A route to a loopback address never leaves the machine: as good as no default route.
    SetRouteProbeAddress(Loopback("127.0.0.2"));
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
             // No IP override and no default route: the host name is looked up (a dotted name
             // resolves without any server).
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

// A desktop's host name resolves to a loopback address (127.0.1.1 on Debian) that no page or proxy
// ever shows; the address that proxies see is the one of the interface that carries the default
// route. Nothing is sent to find it.
TEST_F(LocalIdentityTest, WithoutAnIpOverrideTheDefaultRouteGivesTheAddress) {
    std::optional<std::string> interface = DefaultRouteInterface();
    if (!interface) {
        GTEST_SKIP() << "this machine has no default route";
    }
    OverrideHost = 1;
    OverrideLocalHost.Set("127.0.0.9");  // what a loopback host name would give
    OverrideIP = 0;
    ASSERT_TRUE(DiscoverLocalIdentity());
    std::vector<std::string> addresses = AddressesOf(*interface);
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), localIpText.Get()), addresses.end())
        << localIpText.Get() << " is not an address of " << *interface;
    EXPECT_EQ(localHostName.Get(), "127.0.0.9");
}

// Offline (no default route, a name that does not resolve) the batch's wait asks again and again,
// past TimeOut, takes a name that starts resolving, and gives up at once when the program quits.
TEST_F(LocalIdentityTest, WaitForAnUnresolvableNameAsksAgainUntilItResolvesOrQuitting) {
    SetRouteProbeAddress(Loopback("127.0.0.2"));
    OverrideHost = 1;
    OverrideIP = 0;
    TimeOut = 0;  // the bound of a single test's wait, which this one has not
    for (bool resolves : {true, false}) {
        OverrideLocalHost.Set("bad host!");  // refused by the resolver without asking any server
        std::atomic<bool> done{false};
        bool result = !resolves;
        std::thread discover([&] {
            result = WaitUntilOnline();
            done = true;
        });
        ASSERT_TRUE(WaitUntil([] { return localHostName.Get() == "bad host!"; }, 5s));
        // Another unresolvable name: seen only if the wait asks again.
        OverrideLocalHost.Set("still bad!");
        ASSERT_TRUE(WaitUntil([] { return localHostName.Get() == "still bad!"; }, 5s));
        EXPECT_FALSE(done) << "offline: it keeps asking";
        if (resolves) {
            OverrideLocalHost.Set("127.0.0.9");
        } else {
            quitFlag = true;
        }
        EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 5s));
        discover.join();
        quitFlag = false;
        EXPECT_EQ(result, resolves);
        if (resolves) {
            EXPECT_EQ(localIpText.Get(), "127.0.0.9");
        }
    }
}

// A single test's look for the identity, offline: it gives up after TimeOut seconds, and at once
// when its caller stops it.
TEST_F(LocalIdentityTest, OfflineTheLookEndsAfterTimeOutOrWhenStopped) {
    SetRouteProbeAddress(Loopback("127.0.0.2"));
    OverrideHost = 1;
    OverrideIP = 0;
    OverrideLocalHost.Set("bad host!");

    TimeOut = 1;
    const auto start = std::chrono::steady_clock::now();
    std::future<bool> bounded = std::async(std::launch::async, [] { return DiscoverLocalIdentity(); });
    if (bounded.wait_for(10s) != std::future_status::ready) {
        quitFlag = true;  // lets it go
        FAIL() << "it did not give up";
    }
    EXPECT_FALSE(bounded.get());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s) << "after asking for TimeOut seconds";

    TimeOut = 600;
    localHostName.Set("");
    std::atomic<bool> stop{false};
    std::future<bool> stopped =
        std::async(std::launch::async, [&stop] { return DiscoverLocalIdentity(&stop); });
    EXPECT_TRUE(WaitUntil([] { return localHostName.Get() == "bad host!"; }, 5s));
    stop = true;
    if (stopped.wait_for(5s) != std::future_status::ready) {
        quitFlag = true;
        FAIL() << "it did not stop";
    }
    EXPECT_FALSE(stopped.get());
}

TEST(AddressSeenByPageTest, FirstAddressOfTheBodyThatTheRequestDidNotHold) {
    const std::string request = "GET /anon HTTP/1.0\r\nHost: 127.0.0.3\r\n\r\n";
    struct Case {
        const char* name;
        std::string reply;
        std::string seen;
    };
    for (const Case& c : {
             Case{"echo page", "HTTP/1.0 200 OK\r\n\r\n" + request + "\nclient: 127.0.0.1\n", "127.0.0.1"},
             Case{"json", "HTTP/1.1 200 OK\r\nX-Server: 10.0.0.1\r\n\r\n{\"origin\": \"203.0.113.7\"}",
                  "203.0.113.7"},
             Case{"no address", "HTTP/1.0 200 OK\r\n\r\nhello", ""},
             Case{"nothing came", "", ""},
             Case{"only the page's own", "HTTP/1.0 200 OK\r\n\r\nHost: 127.0.0.3\n", ""},
             Case{"not addresses", "HTTP/1.0 200 OK\r\n\r\nv1.2.3.4.5 256.1.1.1 1.2.3 1234.1.1.1 9.8.7.6",
                  "9.8.7.6"},
             Case{"at the end of a sentence", "HTTP/1.0 200 OK\r\n\r\nYou are 198.51.100.4.", "198.51.100.4"},
         }) {
        EXPECT_EQ(AddressSeenByPage(c.reply, request), c.seen) << c.name;
    }
}

}  // namespace
