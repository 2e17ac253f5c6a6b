// tessel --check end to end: a real tessel process in a folder of its own, with its own settings,
// checking a small PROXY.DAT against real tinyproxy instances and stand-ins on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "net/socket.h"
#include "state/proxy_file.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;

class CheckCommandTest : public ::testing::Test {
protected:
    void WriteList(const std::vector<ProxyRecord>& records) {
        WriteListFile(work_.File("PROXY.DAT"), records);
    }
    std::vector<ProxyRecord> ReadList() {
        std::vector<ProxyRecord> records;
        EXPECT_EQ(ReadListFile(work_.File("PROXY.DAT"), records), ProxyFileStatus::Ok);
        return records;
    }
    void WriteSettings(const std::string& options) {
        std::filesystem::create_directories(config_.File("Varnholt"));
        WriteFileText(config_.File("Varnholt/Quillon.conf"), "[Options]\n" + options);
    }
    std::unique_ptr<ChildProcess> RunCheck() {
        return std::make_unique<ChildProcess>(ChildProcess::Options{
            {BuiltProgram("tessel"), "--check"}, {{"XDG_CONFIG_HOME", config_.path()}}, {}, work_.path()});
    }

    TempDir work_;
    TempDir config_;
};

TEST_F(CheckCommandTest, ChecksPrintsAndSavesTheList) {
    HttpServer echo("127.0.0.5", EchoResponse);
    TinyproxyOptions anonymousOptions;
    anonymousOptions.listen = "127.0.0.2";
    anonymousOptions.bind = "127.0.0.2";
    Tinyproxy anonymous(anonymousOptions);
    TinyproxyOptions tellingOptions;
    tellingOptions.listen = "127.0.0.4";
    tellingOptions.xTinyproxy = true;
    Tinyproxy telling(tellingOptions);
    SilentServer silent("127.0.0.6");
    WriteList({MakeProxyRecord("127.0.0.7", FreePort("127.0.0.7")),
               MakeProxyRecord("127.0.0.6", silent.port()), MakeProxyRecord("127.0.0.4", telling.port()),
               MakeProxyRecord("127.0.0.2", anonymous.port()),
               MakeProxyRecord("127.0.0.2", anonymous.port())});
    WriteSettings("TimeOut=1\nMaxThreads=2\nAnonymityTestVia=0\nAnonTextURL=" + echo.Url("anon") +
                  "\nAnonTestSignature=client:\nOverrideHost=1\nOverrideLocalHost=quillon-test-desk\n"
                  "OverrideIP=1\nOverrideLocalIP=127.0.0.1\n");

    auto tessel = RunCheck();
    ASSERT_EQ(tessel->WaitForExit(30s), 0) << tessel->Stderr();
    const std::string out = tessel->Stdout();
    EXPECT_NE(out.find("testing remote proxies ("), std::string::npos) << out;
    EXPECT_NE(out.find("host"), std::string::npos);
    EXPECT_NE(out.find("IP address"), std::string::npos);
    EXPECT_NE(out.find("5 proxies, 2 working, 1 anonymous\n"), std::string::npos) << out;
    EXPECT_EQ(tessel->Stderr(), "");
    // The last column, under its heading, says why each proxy that does not work failed.
    const std::size_t header = out.find("\nhost") + 1;
    const std::size_t whyColumn = out.find("why\n", header) - header;
    std::map<std::string, std::vector<std::string>> reasons;  // host -> the last column of its lines
    for (std::size_t at = header; (at = out.find("\n127.0.0.", at)) != std::string::npos;) {
        const std::size_t end = out.find('\n', at + 1);
        const std::string line = out.substr(at + 1, end - at - 1);
        reasons[line.substr(0, line.find(' '))].push_back(line.size() > whyColumn ? line.substr(whyColumn)
                                                                                  : "");
        at = end;
    }
    EXPECT_EQ(reasons["127.0.0.7"], std::vector<std::string>{"refused"}) << out;
    EXPECT_EQ(reasons["127.0.0.6"], std::vector<std::string>{"timed out"}) << out;
    EXPECT_EQ(reasons["127.0.0.4"], std::vector<std::string>{""}) << out;
    EXPECT_EQ(reasons["127.0.0.2"], (std::vector<std::string>{"", "duplicate"})) << out;

    std::vector<ProxyRecord> saved = ReadList();
    ASSERT_EQ(saved.size(), 5u);
    // Sorted: the two working proxies first; the duplicate of the anonymous one lost its verdict.
    int working = 0;
    for (const ProxyRecord& record : saved) {
        if (record.responding) {
            ++working;
            EXPECT_EQ(record.anonymous, record.port == anonymous.port()) << record.host;
        }
    }
    EXPECT_EQ(working, 2);
    EXPECT_TRUE(saved[0].responding && saved[1].responding);
    EXPECT_EQ(std::string(saved[0].ipText).substr(0, 8), "127.0.0.");
}

TEST_F(CheckCommandTest, InterruptLeavesTheListAsItWas) {
    SilentServer silent("127.0.0.6");
    ProxyRecord record = MakeProxyRecord("127.0.0.6", silent.port());
    record.responding = 1;
    WriteList({record, record, record});
    const std::string before = ReadFileText(work_.File("PROXY.DAT"));
    WriteSettings("TimeOut=120\nAnonymityTestVia=0\nAnonTextURL=http://127.0.0.9:" +
                  std::to_string(FreePort("127.0.0.9")) + "/\nOverrideIP=1\nOverrideLocalIP=127.0.0.1\n");

    auto tessel = RunCheck();
    ASSERT_TRUE(WaitUntil([&] { return silent.Accepted() == 3; }, 60s));
    ASSERT_TRUE(tessel->WaitForOutput("testing remote proxies (0/3)", 60s)) << tessel->Stdout();
    ASSERT_TRUE(tessel->Signal(SIGINT));
    ASSERT_EQ(tessel->WaitForExit(60s), 1) << "the tests end on the quit flag, long before TimeOut";
    EXPECT_NE(tessel->Stderr().find("interrupted"), std::string::npos) << tessel->Stderr();
    EXPECT_EQ(ReadFileText(work_.File("PROXY.DAT")), before);
}

TEST_F(CheckCommandTest, NoListMeansNothingToCheck) {
    WriteSettings("TimeOut=1\n");
    auto tessel = RunCheck();
    ASSERT_EQ(tessel->WaitForExit(60s), 1) << tessel->Stderr();
    EXPECT_NE(tessel->Stderr().find("PROXY.DAT"), std::string::npos) << tessel->Stderr();
    EXPECT_FALSE(std::filesystem::exists(work_.File("PROXY.DAT")));
}

TEST_F(CheckCommandTest, BatchThatCannotRunLeavesTheListAlone) {
    const int port = FreePort();
    net::Socket taken = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(taken, Loopback("127.0.0.1"), port));
    ProxyRecord record = MakeProxyRecord("127.0.0.2", 8080);
    record.responding = 1;
    WriteList({record});
    const std::string before = ReadFileText(work_.File("PROXY.DAT"));
    WriteSettings("TimeOut=1\nAnonymityTestVia=1\nLocalAnonPort=" + std::to_string(port) +
                  "\nOverrideIP=1\nOverrideLocalIP=127.0.0.1\n");

    auto tessel = RunCheck();
    ASSERT_EQ(tessel->WaitForExit(60s), 1) << tessel->Stderr();
    EXPECT_NE(tessel->Stderr().find("Tessel: Resource conflict: port number " + std::to_string(port)),
              std::string::npos)
        << tessel->Stderr();
    EXPECT_EQ(ReadFileText(work_.File("PROXY.DAT")), before);
}

}  // namespace
