// tessel's desktop face as a process (offscreen): SIGTERM and SIGINT, a logout or a Ctrl-C in the
// terminal that started it, end it the way Escape does, with the list saved.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "state/proxy_file.h"
#include "support/child_process.h"
#include "support/net_helpers.h"
#include "support/tessel_run.h"

namespace {

using namespace std::chrono_literals;

TesselOptions DesktopRun() {
    return {.proxies = {UsableProxy("127.0.0.2", 3128), UsableProxy("127.0.0.3", 8080)},
            .waitUntilAccepting = false,
            .headless = false};
}

// Once the relay listens, the list has been read; the file then goes, so that only the shutdown
// save can bring it back.
void WaitForListenerAndTakeTheFile(TesselRun& run) {
    ASSERT_TRUE(run.WaitUntilListening(20s)) << run.process().Stderr();
    EXPECT_EQ(run.process().Stdout().find("Accepting browser connections"), std::string::npos)
        << "the terminal front end runs";
    std::filesystem::remove(run.folder().File(kProxyFileName));
}

TEST(DesktopProcessTest, StopSignalsEndTheProgramWithTheListSaved) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        TesselRun run(DesktopRun());
        WaitForListenerAndTakeTheFile(run);
        ASSERT_TRUE(run.process().Signal(signal));
        EXPECT_EQ(run.process().WaitForExit(20s), 0) << run.process().Stderr();
        const std::vector<ProxyRecord> saved = run.SavedList();
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_STREQ(saved[0].host, "127.0.0.2");
        EXPECT_STREQ(saved[1].host, "127.0.0.3");
    }
}

TEST(DesktopProcessTest, AListThatCannotBeSavedEndsWithExitCodeOne) {
    TesselRun run(DesktopRun());
    WaitForListenerAndTakeTheFile(run);
    // A folder in the file's place: the save's rename fails, whoever runs the test.
    std::filesystem::create_directory(run.folder().File(kProxyFileName));
    EXPECT_EQ(run.Stop(20s), 1);
    EXPECT_NE(run.process().Stderr().find("Error writing: PROXY.DAT"), std::string::npos)
        << run.process().Stderr();
}

TEST(DesktopProcessTest, ASecondRelayInTheFolderDoesNotStart) {
    TesselRun first({.proxies = {UsableProxy("127.0.0.2", 3128)}});
    const std::string configHome = std::filesystem::path(first.SettingsPath()).parent_path().parent_path();
    const int secondPort = FreePort();
    ChildProcess second({{BuiltProgram("tessel"), "--port", std::to_string(secondPort)},
                         {{"XDG_CONFIG_HOME", configHome}},
                         {},
                         first.folder().path()});
    // It says why on standard error, and then in a box that waits for the user.
    EXPECT_TRUE(second.WaitForOutput("Not starting.", 20s, true)) << second.Stderr();
    EXPECT_NE(second.Stderr().find("another tessel is running in " + first.folder().path()),
              std::string::npos)
        << second.Stderr();
    EXPECT_FALSE(ConnectTo("127.0.0.1", secondPort).valid());
}

// A second start of the desktop face where one runs brings the running window forward, out of
// its minimised state, and ends without a box; the running one goes on.
TEST(DesktopProcessTest, ASecondStartBringsTheRunningWindowForwardAndEnds) {
    TesselOptions options = DesktopRun();
    // Offscreen there is no tray: the window starts minimised, and only a show brings it up.
    options.settings["StartMinimized"] = "1";
    TesselRun first(options);
    ASSERT_TRUE(first.WaitUntilListening(20s)) << first.process().Stderr();
    const std::string configHome = std::filesystem::path(first.SettingsPath()).parent_path().parent_path();
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "brought up from minimised" : "already shown");
        ChildProcess second(
            {{BuiltProgram("tessel")}, {{"XDG_CONFIG_HOME", configHome}}, {}, first.folder().path()});
        EXPECT_EQ(second.WaitForExit(20s), 0) << second.Stderr();
        EXPECT_NE(second.Stderr().find("tessel: another tessel is running in " + first.folder().path() +
                                       "/; its window was brought forward\n"),
                  std::string::npos)
            << second.Stderr();
    }
    EXPECT_TRUE(first.process().Running());
    EXPECT_TRUE(ConnectTo("127.0.0.1", first.port()).valid());
    EXPECT_EQ(first.Stop(20s), 0) << first.process().Stderr();
}

}  // namespace
