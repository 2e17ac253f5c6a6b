// The state line: the list's counts and the relay's listener, with a real listener that cannot
// have its port.
#include "app/state_line.h"

#include <gtest/gtest.h>

#include "net/socket.h"
#include "relay/listener.h"
#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"

namespace {

ProxyRecord Record(bool responding, bool anonymous) {
    ProxyRecord record = MakeProxyRecord("proxy.example", 3128);
    record.responding = responding ? 1 : 0;
    record.anonymous = anonymous ? 1 : 0;
    return record;
}

// Each case pairs counts, a port and a problem text with the expected line; "proxy" is singular
// for a count of one, a port of -1 means no listener, and only then is the problem appended after
// "relay stopped:", so "stale" beside a live port is not shown and an empty problem leaves "relay
// stopped" bare.
TEST(StateLine, SaysTheCountsAndWhereTheRelayListensOrWhyNot) {
    const struct {
        ListCounts counts;
        int port;
        const char* problem;
        const char* text;
    } cases[] = {
        {{12, 5, 3}, 8088, "", "12 proxies listed, 5 working, 3 anonymous; relay listening on port 8088"},
        {{1, 1, 0}, 8088, "stale", "1 proxy listed, 1 working, 0 anonymous; relay listening on port 8088"},
        {{0, 0, 0},
         -1,
         "port 8088 is taken by another program",
         "0 proxies listed, 0 working, 0 anonymous; relay stopped: port 8088 is taken by another program"},
        {{2, 0, 0}, -1, "", "2 proxies listed, 0 working, 0 anonymous; relay stopped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StateLineText(c.counts, c.port, c.problem), c.text);
    }
}

// Working: answered at the last test; anonymous: of those, the anonymous ones (a verdict of a
// proxy that does not answer helps no browser).
TEST(StateLine, CountsTheListAsItIsNow) {
    // The four records cover each pairing of the two flags: two respond, and of those only one is
    // anonymous, since the anonymous record that does not respond is left out.
    InstallProxyList({Record(true, true), Record(true, false), Record(false, true), Record(false, false)});
    const ListCounts counts = CountProxyList();
    EXPECT_EQ(counts.listed, 4);
    EXPECT_EQ(counts.working, 2);
    EXPECT_EQ(counts.anonymous, 1);
    // An empty list counts zero, and the list is left empty for later tests.
    InstallProxyList({});
    EXPECT_EQ(CountProxyList().listed, 0);
}

TEST(StateLine, TellsWhyTheListenerCouldNotBeHadUntilOneIs) {
    RecordedMessages messages;
    const int taken = FreePort();
    // The holder keeps the port bound and listening for the rest of the test, so OpenListener
    // cannot take it.
    net::Socket holder = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(holder, Loopback(), taken) && net::Listen(holder, 1));
    PortNo = taken;
    EXPECT_FALSE(OpenListener());
    EXPECT_EQ(ListenerProblem(), "port " + std::to_string(taken) + " is taken by another program");
    // Only the part from the first semicolon is compared, so the counts, which depend on whatever
    // list is installed, do not matter.
    EXPECT_EQ(CurrentStateLine().substr(CurrentStateLine().find(';')),
              "; relay stopped: port " + std::to_string(taken) + " is taken by another program");

    // On a free port the listener opens and the problem text is cleared; CloseListener then gives
    // the port back.
    PortNo = FreePort();
    EXPECT_TRUE(OpenListener());
    EXPECT_EQ(ListenerProblem(), "");
    CloseListener();
}

}  // namespace
