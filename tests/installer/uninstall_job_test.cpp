// The real build/uninstall removing what a sandboxed setup made.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "installer/install_sandbox.h"
#include "installer/uninstall_job.h"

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
    ASSERT_EQ(sandbox.Run({"/setup"}).exitCode, 0);
    SetupItems e = sandbox.Items();
    WriteFileText(sandbox.LogFile(), "\r\n" + e.group + " \t\r\n\n   \n" + e.start + "\t\t\n" + e.uninstall +
                                         "\r\n" + e.desktop + "   ");

    InstallerRun run = sandbox.Run({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(e.group));
    EXPECT_FALSE(fs::exists(e.desktop));
}

// The menu and the desktop are found again as setup finds them, wherever it put the entries.
TEST(Uninstall, RemovesEntriesFromEveryMenuAndDesktopThatSetupCouldChoose) {
    InstallSandbox userMenu, laterDataFolder;
    fs::remove(userMenu.machineMenu);
    fs::create_directories(userMenu.home + "/Schreibtisch");
    WriteFileText(userMenu.configHome + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // The machine menu in the second data folder, named with a trailing '/'.
    std::map<std::string, std::string> dataDirs = {
        {"XDG_DATA_DIRS", laterDataFolder.root.File("none") + ":" + laterDataFolder.systemData + "/"}};

    std::set<std::string> userMenuBefore = userMenu.Tree();
    std::set<std::string> laterBefore = laterDataFolder.Tree();
    ASSERT_EQ(userMenu.Run({"/setup"}).exitCode, 0);
    ASSERT_EQ(InstallSandbox::Finish(*laterDataFolder.Start({"/setup"}, dataDirs)).exitCode, 0);
    ASSERT_EQ(userMenu.Log(),
              LogOf(ItemsIn(userMenu.dataHome + "/applications", userMenu.home + "/Schreibtisch")));
    ASSERT_EQ(laterDataFolder.Log(), LogOf(laterDataFolder.Items()));

    InstallerRun run = userMenu.Run({});
    EXPECT_EQ(run.out, "");
    userMenuBefore.insert({userMenu.LogFile(), userMenu.dataHome + "/applications/"});
    EXPECT_EQ(userMenu.Tree(), userMenuBefore);

    run = InstallSandbox::Finish(*laterDataFolder.Start({}, dataDirs));
    EXPECT_EQ(run.out, "");
    laterBefore.insert(laterDataFolder.LogFile());
    EXPECT_EQ(laterDataFolder.Tree(), laterBefore);
}

// A log that is not all ours, such as another program's uninstall.dat or one edited by hand: only
// the items that setup makes, at the very paths where it makes them, are removed. Everything else
// is named and left alone, the rest still goes newest first, and the log stays.
TEST(Uninstall, RemovesNothingButWhatSetupMakes) {
    InstallSandbox sandbox;
    ASSERT_EQ(sandbox.Run({"/setup"}).exitCode, 0);
    SetupItems e = sandbox.Items();
    std::string other = sandbox.root.File("other-program/");
    fs::create_directories(other + "empty");
    WriteFileText(other + "app.log", "another program's log");
    WriteFileText(sandbox.systemData + "/victim.desktop", "another program's entry");
    WriteFileText(sandbox.home + "/Quillon.desktop", "not on the desktop");
    WriteFileText(e.group + "notes.txt", "mine");
    fs::create_directories(sandbox.dataHome + "/applications");

    // Oldest first, as setup writes its log: the reverse pass comes to the menu folder and the
    // desktop folder last, when both are empty and rmdir would take them.
    const std::vector<std::string> foreign = {
        sandbox.dataHome + "/applications/",                    // a menu folder itself, empty
        sandbox.desktop + "/",                                  // the desktop folder
        other + "app.log",                                      // another program's file
        other + "empty/",                                       // another program's folder
        sandbox.machineMenu + "/Quillon/../../victim.desktop",  // climbs out of the menu
        sandbox.home + "/Quillon.desktop",                      // our name in another folder
        e.group + "notes.txt",                                  // another file in our folder
        sandbox.machineMenu + "//Quillon/Start Quillon.desktop",
        sandbox.machineMenu + "/Quillon",  // our folder as a file line
        e.desktop + "/",                   // our entry as a folder line
    };
    std::string log;
    for (const std::string& path : foreign) {
        log += path + "\n";
    }
    log += LogOf(e);
    WriteFileText(sandbox.LogFile(), log);

    InstallerRun run = sandbox.Run({});
    EXPECT_EQ(run.exitCode, 0);
    // Our own items go first, as they are the newest; the group folder stays for the user's file.
    std::string expected = "Error removing folder: " + e.group + "\n";
    for (auto path = foreign.rbegin(); path != foreign.rend(); ++path) {
        expected += "Not removed (not made by Quillon's setup): " + *path + "\n";
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(ReadFileText(other + "app.log"), "another program's log");
    EXPECT_TRUE(fs::is_directory(other + "empty"));
    EXPECT_EQ(ReadFileText(sandbox.systemData + "/victim.desktop"), "another program's entry");
    EXPECT_EQ(ReadFileText(sandbox.home + "/Quillon.desktop"), "not on the desktop");
    EXPECT_EQ(ReadFileText(e.group + "notes.txt"), "mine");
    EXPECT_TRUE(fs::is_directory(sandbox.dataHome + "/applications"));
    EXPECT_TRUE(fs::is_directory(sandbox.desktop));
    EXPECT_FALSE(fs::exists(e.start));
    EXPECT_FALSE(fs::exists(e.uninstall));
    EXPECT_FALSE(fs::exists(e.desktop));
    EXPECT_EQ(sandbox.Log(), log);
}

// Setup makes a real folder and entry files: a folder where an entry belongs, or a symbolic link
// where the group folder belongs, is something else and stays.
TEST(Uninstall, AnItemOfAnotherKindAtOurPathIsNotRemoved) {
    InstallSandbox sandbox;
    ASSERT_EQ(sandbox.Run({"/setup"}).exitCode, 0);
    SetupItems e = sandbox.Items();
    std::string elsewhere = sandbox.root.File("elsewhere");
    fs::create_directories(elsewhere);
    fs::remove_all(e.group);
    fs::create_directory_symlink(elsewhere, sandbox.machineMenu + "/Quillon");
    fs::remove(e.desktop);
    fs::create_directories(e.desktop);
    WriteFileText(sandbox.LogFile(), e.group + "\n" + e.desktop + "\n");

    InstallerRun run = sandbox.Run({});
    EXPECT_EQ(run.out, "Not removed (not made by Quillon's setup): " + e.desktop +
                           "\nNot removed (not made by Quillon's setup): " + e.group + "\n");
    EXPECT_TRUE(fs::is_directory(e.desktop));
    EXPECT_TRUE(fs::is_symlink(sandbox.machineMenu + "/Quillon"));
    EXPECT_TRUE(fs::is_directory(elsewhere));
}

TEST(Uninstall, TheBarStepsOncePerLineRemovedOrNot) {
    InstallSandbox sandbox;
    ASSERT_EQ(sandbox.Run({"/setup"}).exitCode, 0);
    WriteFileText(sandbox.LogFile(), sandbox.Log() + sandbox.root.File("foreign") + "\n\n");
    CountingUi counted;
    sandbox.RunInProcess(RunUninstall, counted.Ui());
    EXPECT_EQ(counted.range, 5);
    EXPECT_EQ(counted.steps, 5);
    EXPECT_TRUE(counted.errors.empty());
    EXPECT_FALSE(fs::exists(sandbox.Items().group));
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
    ASSERT_TRUE(waiting->WaitForOutput(kOpenLogError, std::chrono::seconds(60), true)) << waiting->Stderr();
    EXPECT_FALSE(waiting->WaitForExit(std::chrono::milliseconds(500)).has_value());
    waiting->Signal(SIGKILL);
    EXPECT_TRUE(waiting->WaitForExit(std::chrono::seconds(5)).has_value());
}

}  // namespace
