// The list verbs end to end: real tessel processes in a folder of their own, acting on its
// PROXY.DAT, and refusing while a relay runs there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "net/socket.h"
#include "state/proxy_file.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"
#include "support/tessel_run.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

ProxyRecord Tested(const char* address, int port, bool responding, bool anonymous) {
    ProxyRecord record = MakeProxyRecord(address, port);
    record.address = net::ParseAddress(address);
    record.responding = responding ? 1 : 0;
    record.anonymous = anonymous ? 1 : 0;
    return record;
}

std::string Endpoints(const std::vector<ProxyRecord>& records) {
    std::string text;
    for (const ProxyRecord& record : records) {
        text += std::string(record.host) + ":" + std::to_string(record.port) + " ";
    }
    return text;
}

class ListVerbsTest : public ::testing::Test {
protected:
    Outcome Run(std::vector<std::string> arguments, const std::string& folder = {},
                const std::string& standardInput = {}, std::map<std::string, std::string> environment = {},
                const std::vector<std::string>& unset = {}) {
        arguments.insert(arguments.begin(), BuiltProgram("tessel"));
        environment.emplace("XDG_CONFIG_HOME", config_.path());
        ChildProcess tessel(
            {arguments, environment, unset, folder.empty() ? work_.path() : folder, standardInput});
        std::optional<int> code = tessel.WaitForExit(60s);
        EXPECT_TRUE(code.has_value());
        EXPECT_EQ(tessel.Stderr().find("Sanitizer"), std::string::npos) << tessel.Stderr();
        return {code.value_or(-1), tessel.Stdout(), tessel.Stderr()};
    }
    void WriteList(const std::vector<ProxyRecord>& records) {
        WriteListFile(work_.File("PROXY.DAT"), records);
    }
    std::vector<ProxyRecord> ReadList() {
        std::vector<ProxyRecord> records;
        EXPECT_EQ(ReadListFile(work_.File("PROXY.DAT"), records), ProxyFileStatus::Ok);
        return records;
    }

    TempDir work_;
    TempDir config_;
};

TEST_F(ListVerbsTest, ImportAddDeleteAndListBuildAList) {
    const std::string longHost(60, 'l');
    WriteFileText(work_.File("proxies.txt"), "  1.2.3.4 : 8080 # fast\nno colon here\n" + longHost +
                                                 ".example:3128\nhttp://5.6.7.8:80/\n");
    Outcome imported = Run({"--import", "proxies.txt"});  // no PROXY.DAT yet: a new list
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(
        imported.out,
        "Imported 3 proxies from proxies.txt, skipped 1 line without a proxy; the list holds 3 proxies. "
        "Run tessel --check to test them.\n");
    EXPECT_EQ(Endpoints(ReadList()), "1.2.3.4:8080 " + longHost + ".example:3128 5.6.7.8:80 ");

    EXPECT_EQ(Run({"--add", "proxy.example:65535"}).out,
              "Added proxy.example:65535. Run tessel --check to test it.\n");
    EXPECT_EQ(Run({"--add", "PROXY.example:65535"}).out,
              "PROXY.example:65535 is in the list already; nothing was changed\n");
    // The relay would connect to a larger port's low 16 bits: 70000 to 4464.
    for (const char* port : {"http:0", "proxy.example:65536", "proxy.example:70000"}) {
        Outcome refused = Run({"--add", port});
        EXPECT_EQ(refused.code, 2) << port;
        EXPECT_NE(refused.err.find("a port from 1 to 65535"), std::string::npos) << refused.err;
    }
    Outcome deleted = Run({"--delete", "http:0"});
    EXPECT_EQ(deleted.code, 2) << "a port from 1 to 65535";
    deleted = Run({"--delete", "1.2.3.4:8080"});
    EXPECT_EQ(deleted.code, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "Deleted 1.2.3.4:8080 (1 proxy); the list holds 3 proxies\n");
    EXPECT_EQ(Endpoints(ReadList()), longHost + ".example:3128 5.6.7.8:80 proxy.example:65535 ");
    Outcome missing = Run({"--delete", "1.2.3.4:8080"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("tessel: 1.2.3.4:8080 is not in the list"), std::string::npos) << missing.err;

    // The table keeps its columns under their headings, however long a host.
    Outcome listed = Run({"--list"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = listed.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(listed.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 5u) << listed.out;
    const std::size_t ipColumn = lines[0].find("IP address");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(lines[i].find("0.0.0.0"), ipColumn) << listed.out;
    }
    EXPECT_EQ(lines[0].find("host"), 0u);
    EXPECT_EQ(lines[4], "3 proxies, 0 working, 0 anonymous");
    WriteList({Tested("10.0.0.1", 80, true, true)});
    EXPECT_NE(Run({"--list"}).out.find("\n1 proxy, 1 working, 1 anonymous\n"), std::string::npos);
}

// A list as sellers and public lists give it: kinds and credentials go to PROXY.KINDS, readable by
// its owner only, and the list shows the kind and the user name, never a password.
TEST_F(ListVerbsTest, AMixedListKeepsItsKindsAndShowsNoPassword) {
    WriteFileText(work_.File("mixed.txt"),
                  "10.0.0.1:8080\nsocks5://10.0.0.2:1080\nsocks5h://alice:s3cr%3At@10.0.0.3:1080\n"
                  "10.0.0.4:3128:bob:hunter2\nftp://10.0.0.5:21\n");
    Outcome imported = Run({"--import", "mixed.txt"});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out,
              "Imported 4 proxies from mixed.txt, skipped 1 line without a proxy; the list holds 4 proxies. "
              "Run tessel --check to test them.\n");
    struct stat info {};
    ASSERT_EQ(stat(work_.File("PROXY.KINDS").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Outcome added = Run({"--add", "socks5://carol:pw%40x@10.0.0.6:1080"});
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out, "Added 10.0.0.6:1080 (socks5 user carol). Run tessel --check to test it.\n");
    added = Run({"--add", "10.0.0.1:8080:dave:pw"});
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out, "10.0.0.1:8080 is in the list already; now http user dave\n");
    EXPECT_EQ(Endpoints(ReadList()),
              "10.0.0.1:8080 10.0.0.2:1080 10.0.0.3:1080 10.0.0.4:3128 10.0.0.6:1080 ");

    Outcome listed = Run({"--list"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    // The kind and user columns, where the header puts them.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = listed.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(listed.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 7u) << listed.out;
    const std::size_t kindAt = lines[0].find("kind");
    const std::size_t userAt = lines[0].find("user");
    ASSERT_NE(userAt, std::string::npos) << lines[0];
    auto cell = [](const std::string& line, std::size_t at) {
        return at < line.size() ? line.substr(at, line.find(' ', at) - at) : std::string();
    };
    std::vector<std::string> cells;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        cells.push_back(cell(lines[i], kindAt) + " " + cell(lines[i], userAt));
    }
    EXPECT_EQ(cells, (std::vector<std::string>{"http dave", "socks5 -", "socks5h alice", "http bob",
                                               "socks5 carol"}))
        << listed.out;
    for (const char* secret : {"s3cr", "hunter2", "pw"}) {
        EXPECT_EQ(listed.out.find(secret), std::string::npos) << secret;
    }

    // Deleting a proxy takes its credentials out of the file.
    ASSERT_EQ(Run({"--delete", "socks5h://10.0.0.3:1080"}).code, 0);
    EXPECT_EQ(ReadFileText(work_.File("PROXY.KINDS")).find("alice"), std::string::npos);
    EXPECT_NE(ReadFileText(work_.File("PROXY.KINDS")).find("carol"), std::string::npos);
}

TEST_F(ListVerbsTest, ImportOfMinusReadsStandardInputFromAPipe) {
    const std::string fifo = work_.File("proxies.fifo");
    ASSERT_TRUE(MakeFifo(fifo));
    // A list as it comes from the web: a header, a blank line, proxies and a line of no use.
    const std::string text =
        "# proxies of today, from http://lists.example:8080/\n\n10.0.0.1:3128\n10.0.0.2:-1\n10.0.0.3:8080";
    bool written = false;
    std::jthread writer([&] { written = WriteIntoFifo(fifo, text, 7); });
    Outcome imported = Run({"--import", "-"}, {}, fifo);
    writer.join();
    EXPECT_TRUE(written);
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out,
              "Imported 2 proxies from standard input, skipped 2 lines without a proxy; the list holds 2 "
              "proxies. Run tessel --check to test them.\n");
    EXPECT_EQ(Endpoints(ReadList()), "10.0.0.1:3128 10.0.0.3:8080 ");
}

TEST_F(ListVerbsTest, ImportOfAnAddressDownloadsTheList) {
    HttpServer origin("127.0.0.1", [](const HttpRequest& request) {
        return request.requestLine.find("/list.txt ") != std::string::npos
                   ? HttpServer::Response("# today\n10.0.0.1:3128\n10.0.0.2:8080\n")
                   : HttpServer::Response("gone", 404);
    });
    Outcome imported = Run({"--import", origin.Url("list.txt")});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out, "Imported 2 proxies from " + origin.Url("list.txt") +
                                ", skipped 1 line without a proxy; the list holds 2 proxies. Run tessel "
                                "--check to test them.\n");
    EXPECT_EQ(Endpoints(ReadList()), "10.0.0.1:3128 10.0.0.2:8080 ");

    // A failure says why and leaves PROXY.DAT as it was.
    Outcome missing = Run({"--import", origin.Url("old.txt")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err,
              "tessel: Can't download " + origin.Url("old.txt") + ": the server answered 404 Error\n");
    EXPECT_EQ(Endpoints(ReadList()), "10.0.0.1:3128 10.0.0.2:8080 ");
}

TEST_F(ListVerbsTest, ExportDedupeAndPruneWorkOnTheCheckedList) {
    // The four-record example of duplicates, and one anonymous proxy at the end.
    WriteList({Tested("1.2.3.4", 80, true, false), Tested("1.2.3.4", 80, false, false),
               Tested("1.2.3.4", 80, true, false), Tested("1.2.3.4", 81, true, false),
               Tested("10.0.0.9", 3128, true, true)});
    Outcome exported = Run({"--export", "all.txt"});
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(exported.out, "Exported 4 proxies to all.txt\n");
    EXPECT_EQ(ReadFileText(work_.File("all.txt")), "1.2.3.4:80\n1.2.3.4:80\n1.2.3.4:81\n10.0.0.9:3128\n");
    ASSERT_EQ(Run({"--export", "anon.txt", "--anonymous"}).code, 0);
    EXPECT_EQ(ReadFileText(work_.File("anon.txt")), "10.0.0.9:3128\n");

    Outcome deduped = Run({"--dedupe"});
    ASSERT_EQ(deduped.code, 0) << deduped.err;
    EXPECT_EQ(deduped.out, "1 duplicate servers have been removed\n");
    std::vector<ProxyRecord> list = ReadList();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[0].responding && !list[1].responding && list[2].port == 81);
    EXPECT_EQ(Run({"--dedupe"}).out, "No duplicate servers found\n");

    Outcome pruned = Run({"--prune"});
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_EQ(pruned.out, "Deleted 1 proxy that did not respond; the list holds 3 proxies\n");
    EXPECT_EQ(Endpoints(ReadList()), "1.2.3.4:80 1.2.3.4:81 10.0.0.9:3128 ");
}

TEST_F(ListVerbsTest, FilesThatCannotBeReadOrWrittenEndWithCodeOne) {
    Outcome noList = Run({"--list"});
    EXPECT_EQ(noList.code, 1);
    EXPECT_EQ(noList.err, "tessel: there is no proxy list " + work_.path() + "/PROXY.DAT\n");

    Outcome noFile = Run({"--import", "missing.txt"});
    EXPECT_EQ(noFile.code, 1);
    EXPECT_EQ(noFile.err, "tessel: Can't open missing.txt (No such file or directory)\n");
    EXPECT_FALSE(std::filesystem::exists(work_.File("PROXY.DAT"))) << "nothing to save";

    WriteList({Tested("10.0.0.1", 80, true, true)});
    Outcome noFolder = Run({"--export", "no/such/folder.txt"});
    EXPECT_EQ(noFolder.code, 1);
    EXPECT_EQ(noFolder.err, "tessel: Can't create no/such/folder.txt (No such file or directory)\n");

    WriteFileText(work_.File("PROXY.DAT"), "not a list");
    Outcome corrupt = Run({"--add", "proxy.example:8080"});
    EXPECT_EQ(corrupt.code, 1);
    EXPECT_NE(corrupt.err.find("tessel: cannot read the proxy list " + work_.path() + "/PROXY.DAT"),
              std::string::npos)
        << corrupt.err;
    // Reported with the explanation of the error the read left behind, as every such failure is.
    EXPECT_NE(corrupt.err.find("Tessel: File corrupt: PROXY.DAT\n\nWinsock error: "), std::string::npos)
        << corrupt.err;
}

TEST_F(ListVerbsTest, EveryVerbRefusesWhileTesselRunsInTheFolder) {
    TesselOptions options;
    // Loopback proxies that nothing serves: should a verb ever run beside the relay, it stays here.
    options.proxies = {Tested("127.0.0.2", FreePort("127.0.0.2"), true, true),
                       Tested("127.0.0.3", FreePort("127.0.0.3"), false, false)};
    TesselRun relay(options);
    const std::string folder = relay.folder().path();
    WriteFileText(relay.folder().File("proxies.txt"), "1.2.3.4:8080\n");
    const std::string before = ReadFileText(relay.folder().File("PROXY.DAT"));
    for (const std::vector<std::string>& verb : std::vector<std::vector<std::string>>{
             {"--list"},
             {"--import", "proxies.txt"},
             {"--export", "out.txt"},
             {"--add", "proxy.example:8080"},
             {"--delete", "127.0.0.2:" + std::to_string(options.proxies[0].port)},
             {"--dedupe"},
             {"--prune"},
             {"--check"},
         }) {
        Outcome refused = Run(verb, folder);
        EXPECT_EQ(refused.code, 1) << verb[0];
        EXPECT_EQ(refused.err.rfind(
                      "tessel: another tessel is running in " + folder + "/; it may write PROXY.DAT", 0),
                  0u)
            << verb[0] << ": " << refused.err;
        EXPECT_EQ(refused.out, "") << verb[0];
    }
    EXPECT_FALSE(std::filesystem::exists(relay.folder().File("out.txt")));

    // A second relay in the same folder would save its own list over the first one's.
    const std::string settings = relay.SettingsPath();
    ChildProcess second({{BuiltProgram("tessel"), "--headless", "--port", std::to_string(FreePort())},
                         {{"XDG_CONFIG_HOME", settings.substr(0, settings.find("/Varnholt/"))}},
                         {},
                         folder});
    ASSERT_EQ(second.WaitForExit(20s), 1);
    EXPECT_EQ(second.Stderr(), "tessel: another tessel is running in " + folder +
                                   "/; a second relay there would save its own PROXY.DAT over the other's. "
                                   "Not starting.\n");
    EXPECT_EQ(second.Stdout(), "");

    ASSERT_EQ(relay.Stop(), 0);
    EXPECT_EQ(ReadFileText(relay.folder().File("PROXY.DAT")), before);
    EXPECT_EQ(Run({"--list"}, folder).code, 0) << "the lock goes with the relay";
}

// --folder and --data-folder name the folder of the list for every verb, and for its lock.
TEST_F(ListVerbsTest, FolderOptionsChooseWhereTheListIs) {
    std::filesystem::create_directory(work_.File("elsewhere"));
    Outcome added = Run({"--folder", "elsewhere", "--add", "proxy.example:8080"});
    EXPECT_EQ(added.code, 0) << added.err;
    std::vector<ProxyRecord> records;
    EXPECT_EQ(ReadListFile(work_.File("elsewhere/PROXY.DAT"), records), ProxyFileStatus::Ok);
    EXPECT_EQ(Endpoints(records), "proxy.example:8080 ");
    EXPECT_FALSE(std::filesystem::exists(work_.File("PROXY.DAT")));
    Outcome listed = Run({"--list", "--folder", work_.File("elsewhere")}, config_.path());
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("proxy.example"), std::string::npos) << listed.out;

    // The data folder, made with its parents where missing, private to the user; a relative
    // XDG_DATA_HOME does not count, as the XDG rules say.
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> unset;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"XDG_DATA_HOME", {{"XDG_DATA_HOME", work_.File("data")}}, {}, work_.File("data/Quillon")},
        {"HOME", {{"HOME", work_.File("home")}}, {"XDG_DATA_HOME"}, work_.File("home/.local/share/Quillon")},
        {"relative XDG_DATA_HOME",
         {{"HOME", work_.File("home2")}, {"XDG_DATA_HOME", "data"}},
         {},
         work_.File("home2/.local/share/Quillon")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome made = Run({"--data-folder", "--add", "proxy.example:3128"}, {}, {}, c.environment, c.unset);
        EXPECT_EQ(made.code, 0) << made.err;
        EXPECT_EQ(ReadListFile(c.folder + "/PROXY.DAT", records), ProxyFileStatus::Ok);
        EXPECT_EQ(Endpoints(records), "proxy.example:3128 ");
        EXPECT_EQ(std::filesystem::status(c.folder).permissions(), std::filesystem::perms::owner_all);
    }

    // The lock goes with the folder: a relay there keeps the verbs out, wherever they start.
    TesselRun relay({});
    Outcome refused = Run({"--folder", relay.folder().path(), "--list"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err.rfind("tessel: another tessel is running in " + relay.folder().path() + "/", 0), 0u)
        << refused.err;

    WriteFileText(work_.File("a-file"), "");
    for (const auto& [arguments, code, error] :
         std::vector<std::tuple<std::vector<std::string>, int, std::string>>{
             {{"--folder", "missing", "--list"}, 1, "tessel: --folder missing: No such file or directory\n"},
             {{"--folder", "a-file", "--list"}, 1, "tessel: --folder a-file: Not a directory\n"},
             {{"--folder", "elsewhere", "--data-folder", "--list"},
              2,
              "tessel: give --folder or --data-folder, not both\n"},
         }) {
        Outcome bad = Run(arguments);
        EXPECT_EQ(bad.code, code) << arguments[1];
        EXPECT_EQ(bad.err.substr(0, bad.err.find("Usage:")), error);
    }
}

}  // namespace
