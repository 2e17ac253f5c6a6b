// Editing the list by hand: enable and disable, delete by selection with the row shown after it,
// the three bulk deletions, add and edit, and the busy guard of every command.
#include "listing/list_edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checking/check_all.h"
#include "listing/list_texts.h"
#include "net/socket.h"
#include "state/proxy_kinds.h"
#include "support/proxy_records.h"

namespace {

// Records named "p0", "p1", ... on ports 1000, 1001, ...
std::vector<ProxyRecord> Numbered(int count) {
    std::vector<ProxyRecord> records;
    for (int i = 0; i < count; ++i) {
        // Distinct host names let Hosts() show exactly which records survived.
        records.push_back(MakeProxyRecord("p" + std::to_string(i), 1000 + i));
    }
    return records;
}

// Hosts of the current list, in list order.
std::vector<std::string> Hosts() {
    std::vector<std::string> hosts;
    for (const ProxyRecord& record : CopyProxyList()) {
        hosts.push_back(record.host);
    }
    return hosts;
}

// A record as a test run would leave it: the numeric address parsed from the dotted text, and the
// responding and anonymous flags stored as 0 or 1.
ProxyRecord Tested(const char* address, int port, bool responding, bool anonymous = false) {
    ProxyRecord record = MakeProxyRecord(address, port);
    record.address = net::ParseAddress(address);
    record.responding = responding ? 1 : 0;
    record.anonymous = anonymous ? 1 : 0;
    return record;
}

// Commands read the global testingInProgress flag, the list and the proxy kinds. TearDown resets
// all three so one test's state never reaches the next.
class ListEditTest : public ::testing::Test {
protected:
    void TearDown() override {
        testingInProgress = false;
        InstallProxyList({});
        ClearProxyAccess();
    }
};

TEST_F(ListEditTest, EnableAndDisableTheSelectedRowsOnly) {
    InstallProxyList(Numbered(4));
    // The duplicate 3 acts once, and -1 and 9 are out of range and ignored. Only rows 1 and 3
    // change, giving {1, 0, 1, 0}.
    EXPECT_EQ(SetEnabled({1, 3, 3, -1, 9}, false), ListStatus::Done);
    std::vector<ProxyRecord> records = CopyProxyList();
    EXPECT_EQ(
        std::vector<int>({records[0].enabled, records[1].enabled, records[2].enabled, records[3].enabled}),
        std::vector<int>({1, 0, 1, 0}));
    EXPECT_EQ(SetEnabled({3}, true), ListStatus::Done);
    EXPECT_EQ(CopyProxyList()[3].enabled, 1);
    // An empty selection is still Done, not NoSelection.
    EXPECT_EQ(SetEnabled({}, false), ListStatus::Done);  // nothing selected: nothing changes
    EXPECT_EQ(CopyProxyList()[0].enabled, 1);
}

TEST_F(ListEditTest, DeleteKeepsTheOthersAndShowsTheRowThatTookThePlace) {
    // rows is the selection in any order, topRow the first visible row, left the records
    // remaining, and showRow the row expected in the outcome, with -1 meaning none.
    struct Case {
        const char* name;
        int count;
        RowSet rows;
        int32_t topRow;
        int32_t left, showRow;
    };
    for (const Case& c : {
             // Deleting rows 10 and 11 of 20 while scrolled to row 5 leaves 18 records, and the
             // old row 12 now sits at 10. With the last two rows gone, 17 becomes the new last
             // row. In these cases showRow is -1 when scrolled to the top, when the list is
             // emptied and when nothing is selected.
             Case{"rows 10 and 11 of 20, scrolled down", 20, {11, 10}, 5, 18, 10},
             Case{"rows 10 and 11 of 20, scrolled to the top", 20, {10, 11}, 0, 18, -1},
             Case{"the last two rows, scrolled down", 20, {18, 19}, 9, 18, 17},
             Case{"every row", 3, {0, 1, 2}, 1, 0, -1},
             Case{"no row selected", 5, {}, 2, 5, -1},
         }) {
        InstallProxyList(Numbered(c.count));
        DeleteOutcome outcome = DeleteRows(c.rows, c.topRow);
        EXPECT_EQ(outcome.status, ListStatus::Done) << c.name;
        EXPECT_EQ(outcome.removed, c.count - c.left) << c.name;
        EXPECT_EQ(outcome.showRow, c.showRow) << c.name;
        // The expected hosts are every pN whose N was not selected, in their original order.
        std::vector<std::string> expected;
        for (int i = 0; i < c.count; ++i) {
            if (std::find(c.rows.begin(), c.rows.end(), i) == c.rows.end()) {
                expected.push_back("p" + std::to_string(i));
            }
        }
        EXPECT_EQ(Hosts(), expected) << c.name;
    }
    InstallProxyList({});
    // An empty list gives EmptyList, even though a row is named.
    EXPECT_EQ(DeleteRows({0}, 0).status, ListStatus::EmptyList);
}

TEST_F(ListEditTest, DuplicatesAreRespondingRecordsOfTheSameEndpoint) {
    // The first stays; the one that does not respond stays too; so does another port.
    InstallProxyList({Tested("1.2.3.4", 80, true), Tested("1.2.3.4", 80, false), Tested("1.2.3.4", 80, true),
                      Tested("1.2.3.4", 81, true)});
    RemoveOutcome outcome = DeleteDuplicates();
    EXPECT_EQ(outcome.status, ListStatus::Done);
    EXPECT_EQ(outcome.removed, 1);
    // The count is inserted without plural handling. Zero gets a sentence of its own.
    EXPECT_EQ(DuplicatesResultText(outcome.removed), "1 duplicate servers have been removed");
    std::vector<ProxyRecord> kept = CopyProxyList();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_TRUE(kept[0].responding && !kept[1].responding && kept[2].port == 81);

    outcome = DeleteDuplicates();
    EXPECT_EQ(outcome.removed, 0);
    EXPECT_EQ(DuplicatesResultText(outcome.removed), "No duplicate servers found");
}

TEST_F(ListEditTest, DeleteNonRespondingAndNonAnonymous) {
    // Records 1 and 4 respond and are anonymous, record 2 does not respond, and record 3 responds
    // but is not anonymous.
    const std::vector<ProxyRecord> list = {Tested("10.0.0.1", 80, true, true), Tested("10.0.0.2", 80, false),
                                           Tested("10.0.0.3", 80, true, false),
                                           Tested("10.0.0.4", 80, true, true)};
    InstallProxyList(list);
    RemoveOutcome outcome = DeleteNonResponding();
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_EQ(Hosts(), std::vector<std::string>({"10.0.0.1", "10.0.0.3", "10.0.0.4"}));

    // The list is installed again, so the second deletion starts from all four records.
    InstallProxyList(list);
    outcome = DeleteNonAnonymous();  // a record that does not respond is never anonymous
    EXPECT_EQ(outcome.removed, 2);
    EXPECT_EQ(Hosts(), std::vector<std::string>({"10.0.0.1", "10.0.0.4"}));

    InstallProxyList({});
    // Bulk deletions on an empty list report EmptyList.
    EXPECT_EQ(DeleteNonResponding().status, ListStatus::EmptyList);
}

TEST_F(ListEditTest, AddAppendsAnUntestedRecordAndEditResetsOne) {
    ProxyRecord old = Tested("10.0.0.1", 80, true, true);
    old.pingMs = 120;
    old.inUse = 2;
    InstallProxyList({old});
    // A 100-character host is cut to 79 characters when stored.
    const std::string longHost(100, 'n');
    // A port above 65535 is stored as given.
    AddOutcome added = AddProxy(longHost, 99999);
    ASSERT_EQ(added.status, ListStatus::Done);
    EXPECT_EQ(added.index, 1);
    std::vector<ProxyRecord> records = CopyProxyList();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].inUse, 2) << "existing records are copied whole";
    EXPECT_EQ(std::string(records[1].host), longHost.substr(0, 79));
    EXPECT_EQ(records[1].port, 99999);
    EXPECT_EQ(std::string(records[1].ipText), "0.0.0.0");
    EXPECT_TRUE(records[1].enabled && !records[1].responding && !records[1].anonymous);
    EXPECT_EQ(records[1].address, 0u);
    EXPECT_EQ(records[1].pingMs, 0);

    // The edit clears the test results (IP text, responding, anonymous, inUse) and enables the
    // record, but keeps pingMs and the numeric address.
    EXPECT_EQ(EditProxy(0, "proxy.example", 3128), ListStatus::Done);
    ProxyRecord edited = CopyProxyList()[0];
    EXPECT_EQ(std::string(edited.host), "proxy.example");
    EXPECT_EQ(edited.port, 3128);
    EXPECT_EQ(std::string(edited.ipText), "0.0.0.0");
    EXPECT_TRUE(edited.enabled && !edited.responding && !edited.anonymous);
    EXPECT_EQ(edited.inUse, 0);
    EXPECT_EQ(edited.pingMs, 120) << "address and ping are left for the test";
    EXPECT_EQ(edited.address, net::ParseAddress("10.0.0.1"));

    // Index -1, and index 2 in a list of two, are both NoSelection.
    EXPECT_EQ(EditProxy(-1, "x", 1), ListStatus::NoSelection);
    EXPECT_EQ(EditProxy(2, "x", 1), ListStatus::NoSelection);
    // The host is compared without regard to case, and the port exactly.
    EXPECT_EQ(RowsOfProxy("PROXY.example", 3128), RowSet{0});
    EXPECT_EQ(RowsOfProxy("proxy.example", 3129), RowSet{});
    InstallProxyList({});
    // On an empty list, EmptyList takes precedence over the index check.
    EXPECT_EQ(EditProxy(0, "x", 1), ListStatus::EmptyList);
}

// Every command that removes records drops the kinds of the proxies gone with them, and only
// those: a proxy deleted and added again later starts plain.
TEST_F(ListEditTest, RemovalsKeepTheKindsInStep) {
    struct Case {
        const char* name;
        bool goneResponds;  // a responding duplicate of "kept" for the deletion of duplicates
        std::function<void()> remove;
    };
    const Case cases[] = {
        {"delete", false, [] { DeleteRows({1}, 0); }},
        {"delete non-responding", false, [] { DeleteNonResponding(); }},
        {"delete non-anonymous", false, [] { DeleteNonAnonymous(); }},
        {"delete duplicates", true, [] { DeleteDuplicates(); }},
        {"edit", false, [] { EditProxy(1, "elsewhere", 1); }},
    };
    auto named = [](const char* host, const char* address, bool responding, bool anonymous) {
        ProxyRecord record = Tested(address, 80, responding, anonymous);
        CopyField(record.host, host);
        return record;
    };
    const ProxyAccess socks{ProxyKind::Socks5, "u", "p"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Row 1 goes in every case; "kept" stays, and so does "twin" through its first record
        // (the deletion of duplicates takes its second).
        const ProxyRecord twin = named("twin", "10.0.0.2", true, true);
        // The rows are kept, gone, twin, twin. Each command removes or renames row 1. Deleting
        // duplicates also drops the second twin.
        InstallProxyList({named("kept", "10.0.0.1", true, true),
                          named("gone", "10.0.0.1", c.goneResponds, false), twin, twin});
        ClearProxyAccess();
        // Every host starts with the Socks5 kind, so the test can see whose kind survives.
        for (const char* host : {"kept", "gone", "twin"}) {
            SetProxyAccess(host, 80, socks);
        }
        c.remove();
        // Row 1 is now the first twin, or "elsewhere" after the edit.
        EXPECT_EQ(Hosts()[1], c.name == std::string("edit") ? "elsewhere" : "twin");
        EXPECT_EQ(ProxyAccessOf("kept", 80), socks);
        // Only gone's kind is dropped. twin keeps its kind because one of its records remains.
        EXPECT_TRUE(ProxyAccessOf("gone", 80).Plain());
        EXPECT_EQ(ProxyAccessOf("twin", 80), socks);
        ASSERT_EQ(AddProxy("gone", 80).status, ListStatus::Done);
        EXPECT_TRUE(ProxyAccessOf("gone", 80).Plain()) << "a proxy added again starts plain";
    }
}

TEST_F(ListEditTest, AddAndEditGiveTheProxyItsKind) {
    const ProxyAccess socks{ProxyKind::Socks5h, "alice", "pw"};
    // Kinds are looked up without regard to the host's case.
    ASSERT_EQ(AddProxy("Host.example", 1080, socks).status, ListStatus::Done);
    EXPECT_EQ(ProxyAccessOf("host.example", 1080), socks);
    ASSERT_EQ(AddProxy("host.example", 1080).status, ListStatus::Done);
    EXPECT_EQ(ProxyAccessOf("host.example", 1080), socks) << "an add without a kind leaves the other's";
    // An explicit empty ProxyAccess replaces the stored kind with the plain one.
    ASSERT_EQ(AddProxy("host.example", 1080, ProxyAccess{}).status, ListStatus::Done);
    EXPECT_TRUE(ProxyAccessOf("host.example", 1080).Plain()) << "an add with one says how to reach it";

    // An edit of the port keeps the kind, unless it gives one.
    ASSERT_EQ(EditProxy(0, "host.example", 1081), ListStatus::Done);
    // The kind of host.example was already plain, so the new port is plain too.
    EXPECT_TRUE(ProxyAccessOf("host.example", 1081).Plain());
    ASSERT_EQ(AddProxy("socks.example", 1080, socks).status, ListStatus::Done);
    // Row 3 is socks.example, after the three host.example rows. Its Socks5 kind moves with it to
    // port 1090.
    ASSERT_EQ(EditProxy(3, "socks.example", 1090), ListStatus::Done);
    EXPECT_EQ(ProxyAccessOf("socks.example", 1090), socks);
    EXPECT_TRUE(ProxyAccessOf("socks.example", 1080).Plain()) << "no record has the old port any more";
    // A kind given with the edit replaces the one carried over.
    ASSERT_EQ(EditProxy(3, "socks.example", 1090, ProxyAccess{ProxyKind::Socks4}), ListStatus::Done);
    EXPECT_EQ(ProxyAccessOf("socks.example", 1090), (ProxyAccess{ProxyKind::Socks4}));
}

TEST_F(ListEditTest, EveryCommandRefusesWhileABatchRuns) {
    const std::vector<ProxyRecord> list = {Tested("1.2.3.4", 80, true), Tested("1.2.3.4", 80, true),
                                           Tested("1.2.3.5", 80, false)};
    InstallProxyList(list);
    // While a batch runs, every command returns Busy. The list must be unchanged byte for byte
    // afterwards.
    testingInProgress = true;
    EXPECT_EQ(SetEnabled({0}, false), ListStatus::Busy);
    EXPECT_EQ(DeleteRows({0}, 1).status, ListStatus::Busy);
    EXPECT_EQ(DeleteNonResponding().status, ListStatus::Busy);
    EXPECT_EQ(DeleteNonAnonymous().status, ListStatus::Busy);
    EXPECT_EQ(DeleteDuplicates().status, ListStatus::Busy);
    EXPECT_EQ(AddProxy("x", 1).status, ListStatus::Busy);
    EXPECT_EQ(EditProxy(0, "x", 1), ListStatus::Busy);
    std::vector<ProxyRecord> after = CopyProxyList();
    ASSERT_EQ(after.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(std::memcmp(&after[i], &list[i], sizeof list[i]), 0) << i;
    }

    struct Case {
        ListCommand command;
        const char* refusal;
    };
    // Add, edit, import and export each name their command. Delete and name resolution share the
    // generic text.
    for (const Case& c : {
             Case{ListCommand::Add, "Can't add, wait for servers testing to finish..."},
             Case{ListCommand::Edit, "Can't edit, wait for servers testing to finish..."},
             Case{ListCommand::Import, "Can't import, wait for servers testing to finish..."},
             Case{ListCommand::Export, "Can't export, wait for servers testing to finish..."},
             Case{ListCommand::Delete, "Can't do it, wait for servers testing to finish..."},
             Case{ListCommand::ResolveNames, "Can't do it, wait for servers testing to finish..."},
         }) {
        ASSERT_NE(BusyRefusal(c.command), nullptr);
        EXPECT_STREQ(BusyRefusal(c.command), c.refusal);
    }
    testingInProgress = false;
    // When nothing is running, there is no refusal text: the result is nullptr.
    EXPECT_EQ(BusyRefusal(ListCommand::Add), nullptr);
}

}  // namespace
