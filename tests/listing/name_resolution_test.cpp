// Host name resolution through a name service of the test's own and through the system's (for
// 127.0.0.1, which the hosts file names): which records change, the progress words, the abort,
// and a list lock that stays free while a lookup waits.
#include "listing/name_resolution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "checking/check_all.h"
#include "listing/list_edit.h"
#include "net/socket.h"
#include "state/proxy_kinds.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"

namespace {

using namespace std::chrono_literals;

class FakeNames : public NameService {
public:
    std::map<std::string, std::string> reverse;                          // dotted address -> name
    std::map<std::string, std::pair<std::string, std::string>> forward;  // name -> (address, official name)
    std::function<void(const std::string& address)> onReverse;           // runs in each reverse lookup
    std::vector<std::string> asked;

    bool NameOf(uint32_t address, std::string& name) override {
        const std::string dotted = net::DottedAddress(address);
        asked.push_back(dotted);
        if (onReverse) {
            onReverse(dotted);
        }
        auto found = reverse.find(dotted);
        if (found == reverse.end()) {
            return false;
        }
        name = found->second;
        return true;
    }
    bool AddressOf(const std::string& name, uint32_t& address, std::string& officialName) override {
        auto found = forward.find(name);
        if (found == forward.end()) {
            return false;
        }
        address = net::ParseAddress(found->second.first.c_str());
        officialName = found->second.second;
        return true;
    }
};

class NameResolutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        resolveAbort = false;
        names_.reverse = {
            {"10.0.0.1", "one.example"}, {"10.0.0.2", "two.example"}, {"10.0.0.3", "liar.example"}};
        names_.forward = {{"one.example", {"10.0.0.1", "one.example"}},
                          {"two.example", {"10.0.0.2", "two.official.example"}},
                          {"liar.example", {"10.9.9.9", "liar.example"}}};
    }
    void TearDown() override {
        testingInProgress = false;
        resolveAbort = false;
        InstallProxyList({});
        ClearProxyAccess();
    }
    FakeNames names_;
};

TEST_F(NameResolutionTest, DottedAddressesGetTheNamesThatResolveBack) {
    InstallProxyList({MakeProxyRecord("10.0.0.1", 80), MakeProxyRecord("name.example", 81),
                      MakeProxyRecord("10.0.0.3", 82), MakeProxyRecord("10.0.0.4", 83),
                      MakeProxyRecord("10.0.0.2", 84)});
    ResolveNamesWorker(names_);
    struct Expected {
        const char* host;
        const char* address;  // nullptr: left at 0
    };
    const std::vector<Expected> expected = {
        {"one.example", "10.0.0.1"},
        {"name.example", nullptr},  // a name already: not looked up
        {"10.0.0.3", "10.0.0.3"},   // its name resolves to another address: not taken
        {"10.0.0.4", "10.0.0.4"},   // no name at all
        {"two.official.example", "10.0.0.2"},
    };
    std::vector<ProxyRecord> list = CopyProxyList();
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(std::string(list[i].host), expected[i].host);
        EXPECT_EQ(list[i].address, expected[i].address ? net::ParseAddress(expected[i].address) : 0u) << i;
        EXPECT_EQ(std::string(list[i].ipText), "0.0.0.0") << "the IP address column is not touched";
    }
    EXPECT_EQ(names_.asked, std::vector<std::string>({"10.0.0.1", "10.0.0.3", "10.0.0.4", "10.0.0.2"}));
    EXPECT_TRUE(resolveDone);
    EXPECT_EQ(resolveTotal, 5);
    EXPECT_EQ(resolveCurrent, 4);
}

// A proxy's kind and credentials are keyed by its host: a new name must not lose them.
TEST_F(NameResolutionTest, ARenamedProxyKeepsItsKindAndCredentials) {
    const ProxyAccess socks{ProxyKind::Socks5, "alice", "pw"};
    InstallProxyList({MakeProxyRecord("10.0.0.1", 1080)});
    SetProxyAccess("10.0.0.1", 1080, socks);
    ResolveNamesWorker(names_);
    ASSERT_EQ(std::string(CopyProxyList()[0].host), "one.example");
    EXPECT_EQ(ProxyAccessOf("one.example", 1080), socks);
}

TEST_F(NameResolutionTest, AbortStopsAfterTheLookupInProgress) {
    InstallProxyList(
        {MakeProxyRecord("10.0.0.1", 80), MakeProxyRecord("10.0.0.2", 80), MakeProxyRecord("10.0.0.3", 80)});
    names_.onReverse = [](const std::string& address) { resolveAbort = address == "10.0.0.2"; };
    ResolveNamesWorker(names_);
    std::vector<ProxyRecord> list = CopyProxyList();
    EXPECT_EQ(std::string(list[0].host), "one.example");
    EXPECT_EQ(std::string(list[1].host), "two.official.example") << "the lookup in progress ends";
    EXPECT_EQ(std::string(list[2].host), "10.0.0.3");
    EXPECT_EQ(list[2].address, 0u) << "the rest is left alone";
    EXPECT_TRUE(resolveDone);
    EXPECT_EQ(resolveCurrent, 1);
}

// While a lookup waits, another thread deletes the record before the one looked up, which needs
// the list lock: a worker that held it through the lookup would leave the deletion waiting.
TEST_F(NameResolutionTest, TheListLockIsFreeDuringALookupAndTheNameFindsItsRecord) {
    InstallProxyList({MakeProxyRecord("first.example", 1), MakeProxyRecord("10.0.0.1", 80)});
    bool deletedDuringLookup = false;
    std::future<ListStatus> deletion;
    names_.onReverse = [&](const std::string&) {
        deletion = std::async(std::launch::async, [] { return DeleteRows({0}, 1).status; });
        deletedDuringLookup = deletion.wait_for(5s) == std::future_status::ready;
    };
    ResolveNamesWorker(names_);
    EXPECT_TRUE(deletedDuringLookup);
    EXPECT_EQ(deletion.get(), ListStatus::Done);
    std::vector<ProxyRecord> list = CopyProxyList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::string(list[0].host), "one.example");
    EXPECT_EQ(list[0].address, net::ParseAddress("10.0.0.1"));
}

TEST_F(NameResolutionTest, TheSystemNamesLocalhost) {
    InstallProxyList({MakeProxyRecord("127.0.0.1", 3128), MakeProxyRecord("localhost", 8080)});
    testingInProgress = true;
    resolveDone = false;
    EXPECT_EQ(StartResolveNames(), ListStatus::Busy);
    testingInProgress = false;
    EXPECT_FALSE(resolveDone) << "nothing was started";

    ASSERT_EQ(StartResolveNames(), ListStatus::Done);
    ASSERT_TRUE(WaitUntil([] { return resolveDone.load(); }, 20s));
    std::vector<ProxyRecord> list = CopyProxyList();
    EXPECT_EQ(std::string(list[0].host), "localhost");
    EXPECT_EQ(list[0].address, Loopback("127.0.0.1"));
    EXPECT_EQ(std::string(list[1].host), "localhost");
}

}  // namespace
