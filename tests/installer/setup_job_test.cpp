// The real build/uninstall installing into a sandboxed desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "installer/install_sandbox.h"
#include "installer/setup_job.h"
#include "support/entry_validation.h"

namespace {

namespace fs = std::filesystem;

// This is the exact text that uninstall writes to stderr when there is no log. Runs without a
// leading /setup expect it.
const char* const kOpenLogError =
    "Quilon installer error: Can not open installation log file! Uninstall aborted.\n";

// Each entry goes through the reference validator, and its output is shown when the check fails.
void ExpectValid(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        EntryValidation validation = ValidateDesktopEntry(entry);
        EXPECT_TRUE(ValidEntry(validation)) << entry << ":\n" << validation.output;
    }
}

// One run must make the group folder, three entries that pass validation, and a log of the four
// items. Since the sandbox's machine menu is writable, the per-user menu must not appear.
TEST(Setup, CreatesTheGroupFolderThreeValidEntriesAndTheLog) {
    InstallSandbox sandbox;
    InstallerRun run = sandbox.Run({"/setup"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    SetupItems e = sandbox.Items();
    EXPECT_EQ(sandbox.Log(), LogOf(e));
    EXPECT_TRUE(fs::is_directory(e.group));
    ExpectValid({e.start, e.uninstall, e.desktop});
    EXPECT_FALSE(fs::exists(sandbox.dataHome + "/applications")) << "the machine menu was writable";

    // The folder name holds blanks, quotes, '$', '%' and a backslash, and the whole path is far
    // longer than 260 characters: Exec quotes and escapes it, Path only escapes the backslash.
    std::string tail = "/" + std::string(120, 'x') + "/" + std::string(120, 'y');
    std::string execFolder =
        sandbox.root.path() + "/Quillon \\\\\"beta\\\\\" \\\\$HOME 100%% a\\\\\\\\b" + tail;
    // Path gets only value escaping, so only the backslash is doubled.
    std::string pathFolder = sandbox.root.path() + "/Quillon \"beta\" $HOME 100% a\\\\b" + tail;
    std::string entryStart =
        "[Desktop Entry]\n"
        "Type=Application\n";
    EXPECT_EQ(ReadFileText(e.start), entryStart +
                                         "Name=Start Quillon\n"
                                         "Comment=Quillon personal server\n"
                                         "Exec=\"" +
                                         execFolder +
                                         "/tessel\"\n"
                                         "Path=" +
                                         pathFolder +
                                         "\n"
                                         "Icon=network-server\n"
                                         "Terminal=false\n"
                                         "Categories=Network;\n");
    // The uninstall entry starts the uninstall program from the same folder, with its own name,
    // comment and icon.
    EXPECT_EQ(ReadFileText(e.uninstall), entryStart +
                                             "Name=Uninstall Quillon\n"
                                             "Comment=Uninstall Quillon\n"
                                             "Exec=\"" +
                                             execFolder +
                                             "/uninstall\"\n"
                                             "Path=" +
                                             pathFolder +
                                             "\n"
                                             "Icon=system-software-install\n"
                                             "Terminal=false\n"
                                             "Categories=Network;\n");
    std::string desktopEntry = ReadFileText(e.desktop);
    // Only Name and Exec are checked, since the rest matches the start entry.
    EXPECT_NE(desktopEntry.find("\nName=Quillon\n"), std::string::npos) << desktopEntry;
    EXPECT_NE(desktopEntry.find("\nExec=\"" + execFolder + "/tessel\"\n"), std::string::npos) << desktopEntry;
}

// A second run must restore the damaged start entry and remake the removed desktop entry. It must
// also write a log equal to the first, not one with the items added twice.
TEST(Setup, RunningTwiceRewritesTheEntriesAndWritesTheSameLog) {
    InstallSandbox sandbox;
    ASSERT_EQ(sandbox.Run({"/setup"}).exitCode, 0);
    std::string firstLog = sandbox.Log();
    SetupItems e = sandbox.Items();
    std::string startEntry = ReadFileText(e.start);
    WriteFileText(e.start, "damaged");
    fs::remove(e.desktop);

    InstallerRun again = sandbox.Run({"/setup"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(sandbox.Log(), firstLog);
    EXPECT_EQ(ReadFileText(e.start), startEntry);
    ExpectValid({e.start, e.uninstall, e.desktop});
}

TEST(Setup, WithoutAWritableMachineMenuUsesTheUserMenuAndTheConfiguredDesktop) {
    InstallSandbox sandbox;
    // With no machine menu, setup must use dataHome/applications, creating dataHome again. The
    // desktop comes from user-dirs.dirs, so the default Desktop must stay empty.
    fs::remove(sandbox.machineMenu);
    fs::create_directories(sandbox.home + "/Schreibtisch");
    WriteFileText(sandbox.configHome + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    fs::remove_all(sandbox.dataHome);  // a fresh account: no per-user data folder yet

    InstallerRun run = sandbox.Run({"/setup"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    SetupItems e = ItemsIn(sandbox.dataHome + "/applications", sandbox.home + "/Schreibtisch");
    EXPECT_EQ(sandbox.Log(), LogOf(e));
    ExpectValid({e.start, e.uninstall, e.desktop});
    EXPECT_TRUE(fs::is_empty(sandbox.desktop));
}

// Only what setup made goes into the log, where uninstall would take it for ours: a desktop entry
// that could not be written (there is no desktop folder) and a group folder that could not be made
// (someone else's file is in the way, so its entries fail too) stay out of it.
TEST(Setup, LogsOnlyWhatItMade) {
    InstallSandbox noDesktop, groupBlocked;
    fs::remove(noDesktop.desktop);
    WriteFileText(groupBlocked.machineMenu + "/Quillon", "someone else's file");
    // Both runs start before either is awaited, so they run at the same time.
    std::unique_ptr<ChildProcess> first = noDesktop.Start({"/setup"});
    std::unique_ptr<ChildProcess> second = groupBlocked.Start({"/setup"});

    InstallerRun run = InstallSandbox::Finish(*first);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    SetupItems e = noDesktop.Items();
    // Without a desktop folder the log has the three menu lines and no desktop line.
    EXPECT_EQ(noDesktop.Log(), e.group + "\n" + e.start + "\n" + e.uninstall + "\n");
    EXPECT_FALSE(fs::exists(noDesktop.desktop)) << "the desktop folder is not ours to create";
    ExpectValid({e.start, e.uninstall});

    run = InstallSandbox::Finish(*second);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The file named Quillon blocks the group folder. The group and both of its entries stay out
    // of the log, and only the desktop entry is logged.
    EXPECT_EQ(groupBlocked.Log(), groupBlocked.Items().desktop + "\n");
    EXPECT_EQ(ReadFileText(groupBlocked.machineMenu + "/Quillon"), "someone else's file");
}

TEST(Setup, TheBarStepsOncePerItemWhetherMadeOrNot) {
    InstallSandbox sandbox;
    fs::remove(sandbox.desktop);
    CountingUi counted;
    // The job runs in this process with the counting UI. The range is 4 and there are 4 steps even
    // though the desktop entry is not made, and no error box is shown.
    sandbox.RunInProcess(RunSetup, counted.Ui());
    EXPECT_EQ(counted.range, 4);
    EXPECT_EQ(counted.steps, 4);
    EXPECT_TRUE(counted.errors.empty());
    EXPECT_EQ(sandbox.Log().find(sandbox.desktop), std::string::npos) << sandbox.Log();
}

// Shortcuts to a tessel that is not there would start nothing: setup says so, and where it was
// run, but makes them all the same. Each case runs in a sandbox of its own, all at once.
TEST(Setup, WarnsWhenItsFolderHoldsNoTessel) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& tessel);
    };
    // Each spoil leaves no runnable tessel: removed, replaced by a folder, or stripped of its
    // execute bits.
    const Case cases[] = {
        {"missing", [](const std::string& tessel) { fs::remove(tessel); }},
        {"a folder",
         [](const std::string& tessel) {
             fs::remove(tessel);
             fs::create_directory(tessel);
         }},
        {"not executable", [](const std::string& tessel) { fs::permissions(tessel, fs::perms(0644)); }},
    };
    std::vector<std::unique_ptr<InstallSandbox>> sandboxes;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const Case& c : cases) {
        sandboxes.push_back(std::make_unique<InstallSandbox>());
        c.spoil(sandboxes.back()->installFolder + "/tessel");
        runs.push_back(sandboxes.back()->Start({"/setup"}));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        InstallerRun run = InstallSandbox::Finish(*runs[i]);
        const InstallSandbox& sandbox = *sandboxes[i];
        // Setup still exits with 0 and logs all four items. The warning on stderr, naming the
        // installation folder, is its only output.
        EXPECT_EQ(run.exitCode, 0) << cases[i].name;
        EXPECT_EQ(run.err, "Warning: no tessel program in " + sandbox.installFolder +
                               ": the shortcuts would start nothing. Setup is meant to be run from the "
                               "folder that holds tessel.\n")
            << cases[i].name;
        EXPECT_EQ(sandbox.Log(), LogOf(sandbox.Items())) << cases[i].name;
        EXPECT_NE(ReadFileText(sandbox.Items().start).find("/tessel\"\n"), std::string::npos)
            << cases[i].name;
    }
}

TEST(Setup, ALogThatCannotBeCreatedStopsEverythingWithItsMessage) {
    InstallSandbox sandbox;
    // With a folder where the log goes, the log cannot be created. Comparing Tree before and after
    // shows that nothing was made, even though the exit code is still 0.
    fs::create_directory(sandbox.LogFile());  // a folder in the way of the log
    std::set<std::string> before = sandbox.Tree();

    InstallerRun run = sandbox.Run({"/setup"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("Quilon installer error: Can not create install log!\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(sandbox.Tree(), before);
}

// Each case runs in a sandbox of its own, all at the same time, to keep the table quick.
TEST(Setup, TheCommandLineChoosesTheJob) {
    struct Case {
        std::vector<std::string> arguments;
        bool installs;
    };
    // Any arguments not chosen for setup run uninstall. In a fresh sandbox it finds no log,
    // reports kOpenLogError and creates none.
    const std::vector<Case> cases = {
        {{"/setup"}, true}, {{"/SETUP"}, true},  {{"  /setupx"}, true}, {{}, false},
        {{"setup"}, false}, {{"-setup"}, false}, {{"/set"}, false},
    };
    std::vector<std::unique_ptr<InstallSandbox>> sandboxes;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const Case& c : cases) {
        sandboxes.push_back(std::make_unique<InstallSandbox>());
        runs.push_back(sandboxes.back()->Start(c.arguments));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string name = cases[i].arguments.empty() ? "(none)" : "\"" + cases[i].arguments[0] + "\"";
        InstallerRun run = InstallSandbox::Finish(*runs[i]);
        EXPECT_EQ(run.exitCode, 0) << name;
        const InstallSandbox& sandbox = *sandboxes[i];
        if (cases[i].installs) {
            EXPECT_EQ(sandbox.Log(), LogOf(sandbox.Items())) << name;
        } else {
            EXPECT_FALSE(fs::exists(sandbox.LogFile())) << name;
            EXPECT_NE(run.err.find(kOpenLogError), std::string::npos) << name << ": " << run.err;
        }
    }
}

// From a terminal with no display the toolkit cannot open a window: the jobs run without it.
TEST(Setup, WithoutADisplayBothJobsRunWithoutTheWindow) {
    // Removing these leaves no display for the toolkit, including the offscreen platform set by
    // Start. The error-box timeout is removed too.
    const std::vector<std::string> noDisplay = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                                "QUILLON_TEST_DISMISS_BOX_MS"};
    InstallSandbox installing, withoutLog;
    std::unique_ptr<ChildProcess> setup = installing.Start({"/setup"}, {}, noDisplay);
    std::unique_ptr<ChildProcess> uninstall = withoutLog.Start({}, {}, noDisplay);

    InstallerRun setupRun = InstallSandbox::Finish(*setup);
    EXPECT_EQ(setupRun.exitCode, 0) << setupRun.err;
    EXPECT_EQ(installing.Log(), LogOf(installing.Items()));
    InstallerRun uninstallRun = InstallSandbox::Finish(*uninstall);
    EXPECT_EQ(uninstallRun.exitCode, 0);
    // Without a window, the uninstall run's stderr must be exactly the log error and nothing else.
    EXPECT_EQ(uninstallRun.err, kOpenLogError);
}

}  // namespace
