// The real build/uninstall removing what a sandboxed setup made.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "installer/install_sandbox.h"

namespace {

namespace fs = std::filesystem;

const char* const kOpenLogError =
    "Quilon installer error: Can not open installation log file! Uninstall aborted.\n";

TEST(Uninstall, AfterSetupLeavesTheDesktopAsItWasAndKeepsTheLog) {
    InstallSandbox sandbox;
    std::set<std::string> before = sandbox.Tree();
    ASSERT_EQ(sandbox.Run({"/setup"}).exitCode, 0);
    std::string log = sandbox.Log();
    ASSERT_FALSE(log.empty());

    InstallerRun run = sandbox.Run({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    std::set<std::string> expected = before;
    expected.insert(sandbox.LogFile());
    EXPECT_EQ(sandbox.Tree(), expected);
    EXPECT_EQ(sandbox.Log(), log);
}

// Newest first: the desktop entry's line comes before the folder's, which stays because the
// user's file keeps it from being empty; the entries inside it are gone all the same.
TEST(Uninstall, ReportsWhatItCannotRemoveNewestFirstAndRemovesTheRest) {
    InstallSandbox sandbox;
    ASSERT_EQ(sandbox.Run({"/setup"}).exitCode, 0);
    std::string group = sandbox.machineMenu + "/Quillon/";
    fs::remove(sandbox.desktop + "/Quillon.desktop");
    WriteFileText(group + "notes.txt", "mine");

    InstallerRun run = sandbox.Run({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Error deleting file: " + sandbox.desktop + "/Quillon.desktop\n" +
                           "Error removing folder: " + group + "\n");
    EXPECT_EQ(ReadFileText(group + "notes.txt"), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(group), fs::directory_iterator()), 1);
}

TEST(Uninstall, ReadsALogWithBlankLinesTrailingBlanksAndCrLf) {
    InstallSandbox sandbox;
    std::string group = sandbox.root.File("menu/Group/");
    fs::create_directories(group);
    WriteFileText(group + "a.desktop", "a");
    WriteFileText(sandbox.root.File("b.desktop"), "b");
    WriteFileText(sandbox.LogFile(), "\r\n" + group + " \t\r\n\n   \n" + group + "a.desktop\t\t\n" +
                                         sandbox.root.File("b.desktop") + "   ");

    InstallerRun run = sandbox.Run({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(group));
    EXPECT_FALSE(fs::exists(sandbox.root.File("b.desktop")));
}

TEST(Uninstall, AFileLineNamingAFolderOrAFolderLineNamingAFileFails) {
    InstallSandbox sandbox;
    std::string folder = sandbox.root.File("folder");
    std::string file = sandbox.root.File("file");
    fs::create_directories(folder);
    WriteFileText(file, "x");
    WriteFileText(sandbox.LogFile(), folder + "\n" + file + "/\n");

    InstallerRun run = sandbox.Run({});
    EXPECT_EQ(run.out, "Error removing folder: " + file + "/\nError deleting file: " + folder + "\n");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::exists(file));
}

// The box is a real modal box: without the test's dismissal the program waits for a user.
TEST(Uninstall, AMissingLogAbortsWithItsMessageBox) {
    InstallSandbox sandbox;
    std::set<std::string> before = sandbox.Tree();
    InstallerRun run = sandbox.Run({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(kOpenLogError), std::string::npos) << run.err;
    EXPECT_EQ(sandbox.Tree(), before);

    std::unique_ptr<ChildProcess> waiting = sandbox.Start({}, {}, {"QUILLON_TEST_DISMISS_BOX_MS"});
    ASSERT_TRUE(waiting->WaitForOutput(kOpenLogError, std::chrono::seconds(20), true)) << waiting->Stderr();
    EXPECT_FALSE(waiting->WaitForExit(std::chrono::milliseconds(500)).has_value());
    waiting->Signal(SIGKILL);
    EXPECT_TRUE(waiting->WaitForExit(std::chrono::seconds(5)).has_value());
}

}  // namespace
