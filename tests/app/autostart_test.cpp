// The autostart entry in the test's XDG_CONFIG_HOME: written, it passes desktop-file-validate and
// GLib's launcher (as a GNOME session uses it at login) starts the program in the folder, hidden;
// removed, it is gone; one made or turned off by someone else is seen as it is.
#include "app/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/entry_validation.h"
#include "support/net_helpers.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

class AutostartTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart");
    }
    void TearDown() override { SetUp(); }
};

TEST_F(AutostartTest, TheEntryStartsTheProgramInTheFolderHiddenUntilItIsRemoved) {
    EXPECT_EQ(AutostartEntryPath(),
              std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/quillon.desktop");
    EXPECT_FALSE(AutostartEntryExists());

    // A program and a folder whose names need every kind of quoting the format has; the program
    // writes down where and how it was started.
    TempDir place;
    // (Not a % in the program's name: GLib looks the program up before it undoes the %%.)
    const std::string program = place.File("bin dir/te$sel \"q\"");
    const std::string folder = place.File("my 'proxies' \\ $HOME 100%");
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    std::filesystem::create_directories(folder);
    const std::string record = place.File("started");
    WriteFileText(program, "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + record +
                               ".part'\nmv '" + record + ".part' '" + record + "'\n");
    chmod(program.c_str(), 0755);

    ASSERT_EQ(WriteAutostartEntry(program, folder), "");
    EXPECT_TRUE(AutostartEntryExists());
    const EntryValidation validation = ValidateDesktopEntry(AutostartEntryPath());
    EXPECT_TRUE(ValidEntry(validation)) << validation.output;

    ChildProcess launch(
        {{QStandardPaths::findExecutable("gio").toStdString(), "launch", AutostartEntryPath()}, {}, {}, ""});
    EXPECT_EQ(launch.WaitForExit(20s), 0) << launch.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(record); }, 20s));
    EXPECT_EQ(ReadFileText(record), folder + "\n--minimized\n");

    ASSERT_EQ(RemoveAutostartEntry(), "");
    EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));
    EXPECT_FALSE(AutostartEntryExists());
    EXPECT_EQ(RemoveAutostartEntry(), "");
}

TEST_F(AutostartTest, AnEntryMadeElsewhereCountsUnlessItIsTurnedOff) {
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Quillon\nExec=/usr/bin/tessel\n";
    std::filesystem::create_directories(std::filesystem::path(AutostartEntryPath()).parent_path());
    struct Case {
        const char* extra;
        bool counts;
    } cases[] = {
        {"", true},
        {"Hidden=true\n", false},
        {"Hidden = true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"X-GNOME-Autostart-enabled=true\nHidden=false\n", true},
    };
    for (const Case& c : cases) {
        WriteFileText(AutostartEntryPath(), entry + c.extra);
        EXPECT_EQ(AutostartEntryExists(), c.counts) << c.extra;
    }
}

}  // namespace
