// The server thread with its listener: one real server thread for the whole suite, driven by
// clients on loopback while the tests change the list and the settings under it.
#include "relay/server_thread.h"
#include "app/lifecycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

#include "checking/recheck.h"
#include "relay/listener.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/echo_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

ProxyRecord Proxy(const char* address, int32_t port, bool anonymous) {
    ProxyRecord record;
    record.Clear();
    record.address = Loopback(address);
    record.port = port;
    record.responding = 1;
    record.enabled = 1;
    record.anonymous = anonymous;
    record.pingMs = 100;
    return record;
}

int32_t InUse(int32_t index) {
    ProxyListLock lock;
    return ProxyList::At(index).inUse;
}

// True when a connection to the relay on `address`:`port` is served by the echo upstream.
bool Served(const char* address, int port) {
    net::Socket browser = ConnectTo(address, port);
    return browser && SendText(browser, "hello") && ReadExactly(browser, 5, 5s) == "hello";
}

constexpr const char* kWaitingLine = "waiting for a working proxy";

// The busy lines as they are now: the copy is kept, since CopyTo leaves it alone when nothing
// changed since the last call.
std::vector<std::string> ActivityLines() {
    static std::vector<std::string> lines;
    ActivityTable::CopyTo(lines);
    return lines;
}

bool Shows(const std::string& line) {
    std::vector<std::string> lines = ActivityLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Waits (bounded) until the server thread has begun `count` more cycles.
bool CyclesPass(uint64_t count) {
    const uint64_t target = DispatchCyclesBegun() + count;
    return WaitUntil([&] { return DispatchCyclesBegun() >= target; }, 10s);
}

// The cycles that the server thread begins in one second. A failure that lasts must not be
// retried at full speed: a pause of 100 ms allows about ten, and load can only lower the count.
uint64_t CyclesInOneSecond() {
    const uint64_t before = DispatchCyclesBegun();
    std::this_thread::sleep_for(1s);
    return DispatchCyclesBegun() - before;
}

// Uses up every descriptor that the process may open, so that accept() and socket() fail with
// "too many open files", until it goes. `spare` is a descriptor taken before, kept open.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(const net::Socket& spare) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(fcntl(spare.fd(), F_DUPFD_CLOEXEC, 0)) + 64;
        close(static_cast<int>(lowered.rlim_cur) - 64);
        lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            fillers_.push_back(fd);
        }
    }
    ~DescriptorsUsedUp() {
        for (int fd : fillers_) {
            close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool lowered() const { return lowered_; }

private:
    rlimit saved_{};
    bool lowered_ = false;
    std::vector<int> fillers_;
};

// Runs `body` on a thread of its own that lacks the right to bind ports below
// ip_unprivileged_port_start, as an ordinary user does; on Linux each thread has its own
// capabilities, so a test run as root can drop it there.
void WithoutLowPortRight(const std::function<void()>& body) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            data[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
            syscall(SYS_capset, &header, data);
        }
        body();
    }).join();
}

// The highest port that only a process with the right to it may bind; 0 when there is none.
int HighestPrivilegedPort() {
    std::ifstream file("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int start = 0;
    file >> start;
    return start > 1 ? std::min(start, 65536) - 1 : 0;
}

class ServerThreadTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        programFolder_ = new ScopedProgramDir(folder_->path());
        messages_ = new RecordedMessages;
        StartupCheck = 0;
        AllowRemoteClients = 0;
        PortNo = FreePort();
        ASSERT_TRUE(StartServerThread());
        ASSERT_TRUE(WaitUntil([] { return ListeningPort() == PortNo; }, 10s));
    }
    static void TearDownTestSuite() {
        quitFlag = true;
        CloseListener();
        EXPECT_TRUE(WaitUntil([] { return !ServerThreadRunning(); }, 5s));
        quitFlag = false;
        delete messages_;
        delete programFolder_;
        delete folder_;
    }
    void SetUp() override {
        ConnectSelection = 0;
        ConnectOrder = 1;
        AutoSort = 0;
        ASSERT_TRUE(WaitUntil([] { return ListeningPort() == PortNo; }, 10s));
    }
    void TearDown() override {
        InstallProxyList({});
        AllowRemoteClients = 0;
    }
    static std::size_t MessageCount() { return messages_->Messages().size(); }

    static TempDir* folder_;
    static ScopedProgramDir* programFolder_;
    static RecordedMessages* messages_;
};

TempDir* ServerThreadTest::folder_ = nullptr;
ScopedProgramDir* ServerThreadTest::programFolder_ = nullptr;
RecordedMessages* ServerThreadTest::messages_ = nullptr;

// No PROXY.DAT yet is a first run, not an error (app/first_run_test.cpp follows it further).
TEST_F(ServerThreadTest, MissingListFileIsAFirstRunWithoutAMessage) {
    EXPECT_TRUE(FirstRun());
    for (const RecordedMessage& shown : messages_->Messages()) {
        EXPECT_NE(shown.text, "Error reading PROXY.DAT !");
    }
}

TEST_F(ServerThreadTest, TheBackgroundRecheckRunsBesideTheRelay) {
    EXPECT_TRUE(BackgroundRecheckRunning());
}

// A browser that no proxy can take gets a 503 page that says why, the connection ends, and the
// reason stays in the status list until a browser is served again.
TEST_F(ServerThreadTest, BrowserThatNoProxyCanTakeIsAnsweredWithTheReason) {
    EchoServer upstream;
    struct Case {
        const char* name;
        std::vector<ProxyRecord> list;
        int32_t connectSelection;
        std::vector<std::string> inPage;
        std::string line;
    };
    ProxyRecord silent = Proxy("127.0.0.1", FreePort(), true);
    silent.responding = 0;
    ProxyRecord disabled = Proxy("127.0.0.1", FreePort(), true);
    disabled.enabled = 0;
    const std::vector<Case> cases = {
        {"empty list",
         {},
         0,
         {"the proxy list is empty", "tessel --import FILE"},
         "no proxies in the list: import a list or add a proxy"},
        {"none works",
         {silent, disabled},
         2,
         {"none of the 2 proxies in the list works now", "Check all"},
         "none of the 2 proxies works: check all proxies or import a list"},
        {"working ones excluded",
         {Proxy("127.0.0.1", upstream.port(), false), Proxy("127.0.0.1", upstream.port(), false), silent},
         0,
         {"2 of the 3 proxies in the list work now, but none of them passes the \"Connect via\" setting "
          "(Anonymous proxies only)",
          "Options, General"},
         "2 proxies work, none passes \"Connect via\": Anonymous proxies only (Options, General)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallProxyList(c.list);
        ConnectSelection = c.connectSelection;
        const uint64_t answered = LastNoProxyAnswer().answered;
        net::Socket browser = ConnectTo("127.0.0.1", PortNo);
        ASSERT_TRUE(browser);
        ASSERT_TRUE(SendText(browser, "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const std::string answer = ReadUntilClosed(browser, 5s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
        for (const std::string& words : c.inPage) {
            EXPECT_NE(answer.find(words), std::string::npos) << words << "\n" << answer;
        }
        EXPECT_TRUE(WaitUntil([&] { return ActivityLines() == std::vector<std::string>{c.line}; }, 5s));
        EXPECT_EQ(upstream.Accepted(), 0);
        const NoProxyTally tally = LastNoProxyAnswer();
        EXPECT_EQ(tally.answered, answered + 1);
        EXPECT_EQ(tally.line, c.line);
    }
    // The next browser that a proxy takes clears the reason.
    InstallProxyList({Proxy("127.0.0.1", upstream.port(), true)});
    ASSERT_TRUE(Served("127.0.0.1", PortNo));
    EXPECT_TRUE(WaitUntil([] { return ActivityLines().empty(); }, 5s));
}

TEST_F(ServerThreadTest, WhileACheckRunsTheBrowserWaitsForAProxyThatPasses) {
    testingInProgress = true;
    EchoServer upstream;
    InstallProxyList({Proxy("127.0.0.1", upstream.port(), false)});  // not anonymous: not eligible yet
    net::Socket first = ConnectTo("127.0.0.1", PortNo);
    ASSERT_TRUE(first);
    ASSERT_TRUE(SendText(first, "held"));
    // Held open and unanswered, with a line that tells the user why; a second browser is
    // accepted and held beside it.
    net::Socket second = ConnectTo("127.0.0.1", PortNo);
    ASSERT_TRUE(second);
    ASSERT_TRUE(SendText(second, "also"));
    EXPECT_TRUE(WaitUntil(
        [] {
            const std::vector<std::string> lines = ActivityLines();
            return std::count(lines.begin(), lines.end(), kWaitingLine) == 2;
        },
        5s));
    EXPECT_EQ(ReadExactly(first, 4, 100ms), "") << "held open, unanswered";
    EXPECT_EQ(upstream.Accepted(), 0);
    {
        ProxyListLock lock;
        ProxyList::At(0).anonymous = 1;  // what the check finds
    }
    EXPECT_EQ(ReadExactly(first, 4, 5s), "held");
    EXPECT_EQ(ReadExactly(second, 4, 5s), "also");
    EXPECT_FALSE(Shows(kWaitingLine)) << "handed on, the connections no longer wait";
    testingInProgress = false;
    first.ShutdownAndClose();
    second.ShutdownAndClose();
    EXPECT_TRUE(WaitUntil([] { return InUse(0) == 0; }, 5s));
    EXPECT_TRUE(WaitUntil([] { return ActivityLines().empty(); }, 5s));
}

// A held browser is answered as soon as waiting can no longer help: the check ended, the list
// emptied, or FirstByteTimeOut ran out; one that gives up is closed with its line at once.
TEST_F(ServerThreadTest, AHeldBrowserIsAnsweredOrClosedWhenWaitingEnds) {
    const int32_t savedLimit = FirstByteTimeOut;
    FirstByteTimeOut = 300;
    auto hold = [] {
        net::Socket browser = ConnectTo("127.0.0.1", PortNo);
        EXPECT_TRUE(SendText(browser, "GET http://127.0.0.1/ HTTP/1.0\r\n\r\n"));
        EXPECT_TRUE(WaitUntil([] { return Shows(kWaitingLine); }, 5s));
        return browser;
    };
    testingInProgress = true;
    InstallProxyList({Proxy("127.0.0.1", FreePort(), false)});
    {
        SCOPED_TRACE("the check ends");
        net::Socket browser = hold();
        testingInProgress = false;
        const std::string answer = ReadUntilClosed(browser, 5s);
        EXPECT_NE(answer.find("503 Service Unavailable"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("A check of all proxies is running"), std::string::npos) << answer;
        testingInProgress = true;
    }
    {
        SCOPED_TRACE("the list empties");
        net::Socket browser = hold();
        InstallProxyList({});
        EXPECT_NE(ReadUntilClosed(browser, 5s).find("the proxy list is empty"), std::string::npos);
        InstallProxyList({Proxy("127.0.0.1", FreePort(), false)});
    }
    {
        SCOPED_TRACE("the browser gives up");
        net::Socket browser = hold();
        ::shutdown(browser.fd(), SHUT_WR);
        EXPECT_TRUE(WaitForClose(browser, 5s));
        EXPECT_TRUE(WaitUntil([] { return !Shows(kWaitingLine); }, 5s));
    }
    {
        SCOPED_TRACE("FirstByteTimeOut runs out");
        FirstByteTimeOut = 1;
        net::Socket browser = hold();
        const std::string answer = ReadUntilClosed(browser, 10s);
        EXPECT_NE(answer.find("503 Service Unavailable"), std::string::npos) << answer;
        EXPECT_NE(answer.find("A check of all proxies is running"), std::string::npos) << answer;
    }
    testingInProgress = false;
    FirstByteTimeOut = savedLimit;
}

TEST_F(ServerThreadTest, NewPortTakesOverWhileTheServerWaitsInAccept) {
    EchoServer upstream;
    InstallProxyList({Proxy("127.0.0.1", upstream.port(), true)});
    const int oldPort = PortNo;
    ASSERT_TRUE(Served("127.0.0.1", oldPort));

    // The options dialog's thread moves the listener, here many times in a row, while the server
    // thread waits on the old one.
    int newPort = oldPort;
    for (int i = 0; i < 20; ++i) {
        newPort = FreePort();
        ASSERT_EQ(MoveListener(newPort, false), ListenerMove::Moved);
        PortNo = newPort;
    }
    ASSERT_TRUE(WaitUntil([&] { return ListeningPort() == newPort; }, 5s));
    EXPECT_TRUE(Served("127.0.0.1", newPort));
    EXPECT_FALSE(ConnectTo("127.0.0.1", oldPort).valid()) << "the old port is closed";
    EXPECT_TRUE(WaitUntil([] { return InUse(0) == 0; }, 5s));
}

// Another program holds what the move needs, a new port or the relay's own port on another local
// address: the conflict is said once, and the server thread goes on serving where it was, also
// through the wait that the failed move woke.
TEST_F(ServerThreadTest, MoveThatCannotBeHadLeavesTheRelayServingWhereItWas) {
    EchoServer upstream;
    InstallProxyList({Proxy("127.0.0.1", upstream.port(), true)});
    const int port = PortNo;
    struct Case {
        const char* name;
        const char* holderAddress;
        bool samePort;  // only the address changes
    };
    for (const Case& c : {Case{"new port taken", "127.0.0.1", false},
                          Case{"every address wanted, one of them taken", "127.0.0.2", true}}) {
        SCOPED_TRACE(c.name);
        const int wanted = c.samePort ? port : FreePort();
        net::Socket holder = net::CreateTcpSocket();
        ASSERT_TRUE(net::Bind(holder, Loopback(c.holderAddress), wanted) && net::Listen(holder, 4));
        const std::size_t before = MessageCount();
        EXPECT_EQ(MoveListener(wanted, c.samePort), ListenerMove::KeptOld);
        std::vector<std::string> texts = messages_->Texts();
        ASSERT_EQ(texts.size(), before + 1);
        EXPECT_EQ(texts.back().rfind("Resource conflict: port number " + std::to_string(wanted) + " ", 0), 0u)
            << texts.back();
        ASSERT_TRUE(WaitUntil([&] { return ListeningPort() == port; }, 5s));
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(Served("127.0.0.1", port)) << "connection " << i;
        }
        EXPECT_FALSE(ConnectTo("127.0.0.3", port).valid()) << "still on 127.0.0.1 only";
        EXPECT_EQ(MessageCount(), before + 1);
    }
    EXPECT_TRUE(WaitUntil([] { return InUse(0) == 0; }, 5s));
}

TEST_F(ServerThreadTest, OtherAddressesAreServedOnlyWhenRemoteClientsAreAllowed) {
    EchoServer upstream;
    InstallProxyList({Proxy("127.0.0.1", upstream.port(), true)});
    EXPECT_FALSE(ConnectTo("127.0.0.2", PortNo).valid()) << "bound to 127.0.0.1 only";
    EXPECT_TRUE(Served("127.0.0.1", PortNo));

    ASSERT_EQ(MoveListener(PortNo, true), ListenerMove::Moved);
    AllowRemoteClients = 1;
    ASSERT_TRUE(WaitUntil([] { return ListeningPort() == PortNo; }, 5s));
    EXPECT_TRUE(Served("127.0.0.2", PortNo));

    ASSERT_EQ(MoveListener(PortNo, false), ListenerMove::Moved);
    AllowRemoteClients = 0;
    ASSERT_TRUE(WaitUntil([] { return ListeningPort() == PortNo; }, 5s));
    EXPECT_FALSE(ConnectTo("127.0.0.2", PortNo).valid());
}

TEST_F(ServerThreadTest, TakenPortIsReportedOnceAndNothingIsAcceptedUntilTheNextPort) {
    net::Socket other = net::CreateTcpSocket();
    const int taken = FreePort();
    ASSERT_TRUE(net::Bind(other, Loopback("127.0.0.1"), taken) && net::Listen(other, 4));
    const std::size_t before = MessageCount();
    PortNo = taken;
    EXPECT_FALSE(OpenListener());
    ASSERT_TRUE(CyclesPass(3)) << "three of the server's rounds without a listener";
    std::vector<RecordedMessage> shown = messages_->Messages();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().caption, "Tessel");
    EXPECT_EQ(shown.back().icon, MessageIcon::Error);
    EXPECT_EQ(shown.back().text,
              "Resource conflict: port number " + std::to_string(taken) +
                  " is already taken by some other program. Please terminate that program or "
                  "configure Quillon to use another port.");
    EXPECT_EQ(ListeningPort(), -1);

    EchoServer upstream;
    InstallProxyList({Proxy("127.0.0.1", upstream.port(), true)});
    PortNo = FreePort();
    OpenListener();
    ASSERT_TRUE(WaitUntil([] { return ListeningPort() == PortNo; }, 5s));
    EXPECT_TRUE(Served("127.0.0.1", PortNo));
    EXPECT_EQ(MessageCount(), before + 1);
}

TEST_F(ServerThreadTest, BindFailureOtherThanAPortInUseIsReportedWithItsSocketError) {
    const int port = HighestPrivilegedPort();
    if (port == 0) {
        GTEST_SKIP() << "every port may be bound without a right to it here";
    }
    const std::size_t before = MessageCount();
    PortNo = port;
    bool opened = true;
    WithoutLowPortRight([&] { opened = OpenListener(); });
    EXPECT_FALSE(opened);
    std::vector<RecordedMessage> shown = messages_->Messages();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().caption, "Tessel");
    EXPECT_EQ(shown.back().icon, MessageIcon::Error);
    const std::string expected =
        "Can't listen on port " + std::to_string(port) + "\n\nWinsock error: Permission denied.\n";
    EXPECT_EQ(shown.back().text.rfind(expected, 0), 0u) << shown.back().text;
    EXPECT_EQ(ListeningPort(), -1);

    PortNo = FreePort();
    EXPECT_TRUE(OpenListener());
}

TEST_F(ServerThreadTest, AcceptThatKeepsFailingIsRetriedAfterAPause) {
    EchoServer upstream;
    InstallProxyList({Proxy("127.0.0.1", upstream.port(), true)});
    net::Socket browser = net::CreateTcpSocket();
    ASSERT_TRUE(browser);
    uint64_t cycles = 0;
    {
        DescriptorsUsedUp used(browser);
        ASSERT_TRUE(used.lowered());
        ASSERT_TRUE(net::Connect(browser, Loopback("127.0.0.1"), PortNo));  // waits in the backlog
        cycles = CyclesInOneSecond();
    }
    EXPECT_LE(cycles, 20u) << "cycles of failing accepts in one second";
    // Once descriptors are free again the waiting browser is served.
    ASSERT_TRUE(SendText(browser, "later"));
    EXPECT_EQ(ReadExactly(browser, 5, 5s), "later");
    browser.ShutdownAndClose();
    EXPECT_TRUE(WaitUntil([] { return InUse(0) == 0; }, 5s));
}

TEST_F(ServerThreadTest, ListenThatKeepsFailingIsRetriedAfterAPause) {
    net::Socket spare = net::CreateTcpSocket();
    ASSERT_TRUE(spare);
    // The server thread lets go of its listener first, so that its descriptor is free too.
    CloseListener();
    ASSERT_TRUE(CyclesPass(1));
    const std::size_t before = MessageCount();
    uint64_t cycles = 0;
    {
        // No socket can be created: each wait finds no listener, fails to open one and reports
        // "Error in listen()".
        DescriptorsUsedUp used(spare);
        ASSERT_TRUE(used.lowered());
        EXPECT_FALSE(OpenListener());
        cycles = CyclesInOneSecond();
    }
    EXPECT_LE(cycles, 20u) << "cycles of failing listens in one second";
    std::vector<std::string> texts = messages_->Texts();
    EXPECT_TRUE(
        std::any_of(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end(),
                    [](const std::string& text) { return text.rfind("Error in listen()\n", 0) == 0; }));

    PortNo = FreePort();
    EXPECT_TRUE(OpenListener());
}

// One cycle run by the test itself, apart from the suite's server thread, which has ended by now:
// quitFlag ends a connection that waits for a working proxy.
TEST(DispatchConnectionTest, QuitClosesAHeldConnectionAndGivesItsLineBack) {
    RecordedMessages messages;
    ASSERT_FALSE(ServerThreadRunning());
    PortNo = FreePort();
    ASSERT_TRUE(OpenListener());
    ConnectSelection = 0;
    testingInProgress = true;
    InstallProxyList({Proxy("127.0.0.1", FreePort(), false)});  // not anonymous: never eligible
    std::atomic<bool> done{false};
    std::thread cycle([&] {
        DispatchConnection();
        done = true;
    });
    EXPECT_TRUE(WaitUntil([] { return ListeningPort() == PortNo; }, 5s));
    net::Socket browser = ConnectTo("127.0.0.1", PortNo);
    EXPECT_TRUE(browser);
    EXPECT_TRUE(WaitUntil([] { return Shows(kWaitingLine); }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 5s)) << "the cycle hands the held browser on";
    cycle.join();
    quitFlag = true;
    EXPECT_TRUE(WaitForClose(browser, 5s));
    EXPECT_TRUE(WaitUntil([] { return !Shows(kWaitingLine); }, 5s));
    quitFlag = false;
    testingInProgress = false;
    CloseListener();
    InstallProxyList({});
}

}  // namespace
