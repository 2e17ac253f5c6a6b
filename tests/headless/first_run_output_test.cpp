// tessel --headless with no PROXY.DAT yet: a first run that says once how to get proxies, with no
// error; a PROXY.DAT that is there and cannot be read is still an error.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "state/proxy_file.h"
#include "support/child_process.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/tessel_run.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNotice = "No proxies in the list yet";

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(FirstRunOutputTest, NoListSaysOnceHowToGetProxiesAndTheBrowserIsTold) {
    TesselRun tessel({.withoutListFile = true});
    const std::string out = tessel.process().Stdout();
    EXPECT_EQ(Occurrences(out, kNotice), 1u) << out;
    // The notice shows the commands that fill the list, and where the help page is.
    EXPECT_NE(out.find("  tessel --import FILE"), std::string::npos) << out;
    EXPECT_NE(out.find("  tessel --add HOST:PORT"), std::string::npos) << out;
    EXPECT_NE(out.find("The help page tells more: " + BuiltProgram("quillon-home.html")), std::string::npos)
        << out;
    EXPECT_EQ(tessel.process().Stderr(), "");

    net::Socket browser = ConnectTo("127.0.0.1", tessel.port());
    ASSERT_TRUE(SendText(browser, "GET http://example.invalid/ HTTP/1.1\r\nHost: example.invalid\r\n\r\n"));
    const std::string answer = ReadUntilClosed(browser, 10s);
    EXPECT_NE(answer.find("the proxy list is empty"), std::string::npos) << answer;
    EXPECT_TRUE(WaitUntil(
        [&] { return tessel.process().Stdout().find("no proxies in the list: import") != std::string::npos; },
        10s))
        << tessel.process().Stdout();
    EXPECT_EQ(Occurrences(tessel.process().Stdout(), kNotice), 1u);

    // The run's end makes the list file, so that the next start is no first run.
    EXPECT_EQ(tessel.Stop(), 0);
    std::vector<ProxyRecord> saved;
    EXPECT_EQ(ReadListFile(tessel.folder().File(kProxyFileName), saved), ProxyFileStatus::Ok);
    EXPECT_TRUE(saved.empty());
}

TEST(FirstRunOutputTest, ListThatCannotBeReadIsStillAnError) {
    TempDir folder;
    TempDir config;
    // A folder in the file's place opens and cannot be read, whoever runs the test.
    std::filesystem::create_directory(folder.File(kProxyFileName));
    std::filesystem::create_directories(config.File("Varnholt"));
    WriteFileText(config.File("Varnholt/Quillon.conf"),
                  "[Options]\nStartupCheck=0\nPortNo=" + std::to_string(FreePort()) + "\n");
    ChildProcess tessel(
        {{BuiltProgram("tessel"), "--headless"}, {{"XDG_CONFIG_HOME", config.path()}}, {}, folder.path()});
    ASSERT_TRUE(tessel.WaitForOutput("Accepting browser connections", 20s)) << tessel.Stderr();
    EXPECT_NE(tessel.Stderr().find("Quillon: Error reading PROXY.DAT !"), std::string::npos)
        << tessel.Stderr();
    EXPECT_EQ(tessel.Stdout().find(kNotice), std::string::npos) << tessel.Stdout();
    ASSERT_TRUE(tessel.Signal(SIGTERM));
    // The unreadable file is not saved over: that save fails, and says so.
    EXPECT_EQ(tessel.WaitForExit(20s), 1);
}

}  // namespace
