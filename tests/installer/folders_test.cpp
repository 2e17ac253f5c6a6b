// Where the program menu and the desktop are found.
#include "installer/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The map is captured by copy, so the lookup stays valid after the argument is gone. An unknown
// name gives nullopt and not an empty string, so "unset" and "set to empty" stay different, as the
// "empty XDG_DATA_DIRS" case needs.
EnvironmentLookup Environment(std::map<std::string, std::string> variables) {
    return [variables](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

// Two system data folders (only the second with a menu folder) and a home folder, all empty.
class FoldersTest : public testing::Test {
protected:
    // Only withMenu gets an applications folder. Home exists but is empty, so the tests can tell
    // which folders the functions under test create.
    FoldersTest() {
        fs::create_directories(withoutMenu);
        fs::create_directories(withMenu + "/applications");
        fs::create_directories(home);
    }

    // root is declared before the path members, and members are initialised in declaration order,
    // so root exists before root.File is called for each path.
    TempDir root;
    std::string withoutMenu = root.File("usr-local-share");
    std::string withMenu = root.File("usr-share");
    std::string home = root.File("home");
};

TEST_F(FoldersTest, TheFirstDataFolderWithAMenuFolderIsTheMachineMenu) {
    std::string menu = withMenu + "/applications";
    fs::create_directories(root.File("relative/applications"));
    // root/relative/applications exists, so an entry "relative" resolved against root would find a
    // menu. The expected result shows the entry is skipped instead.
    ScopedProgramDir inRoot(root.path());
    // Each spelling must give withMenu/applications spelled plainly. withoutMenu is passed over
    // because it has no menu folder, trailing '/' is dropped, and the empty entries from "::" are
    // skipped.
    const std::string dataDirs[] = {
        withoutMenu + ":" + withMenu,
        withoutMenu + "/:" + withMenu + "/",
        "relative:" + withMenu,  // the base directory rules ignore relative entries
        "::" + withMenu,
    };
    for (const std::string& dirs : dataDirs) {
        EXPECT_EQ(FindProgramsFolder(Environment({{"XDG_DATA_DIRS", dirs}, {"HOME", home}})), menu) << dirs;
    }
}

// With no menu in any XDG_DATA_DIRS folder, the user menu is XDG_DATA_HOME/applications when
// XDG_DATA_HOME is absolute, and HOME/.local/share/applications otherwise.
TEST_F(FoldersTest, WithoutAMachineMenuTheUserMenuIsUsedAndCreated) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::string menu;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME",
         {{"XDG_DATA_DIRS", withoutMenu}, {"XDG_DATA_HOME", root.File("data")}, {"HOME", home}},
         root.File("data/applications")},
        {"default data home",
         {{"XDG_DATA_DIRS", withoutMenu}, {"HOME", home}},
         home + "/.local/share/applications"},
        {"relative XDG_DATA_HOME is ignored",
         {{"XDG_DATA_DIRS", withoutMenu}, {"XDG_DATA_HOME", "data"}, {"HOME", home + "/"}},
         home + "/.local/share/applications"},
        {"a line break would split the logged path",
         {{"XDG_DATA_DIRS", withoutMenu}, {"XDG_DATA_HOME", root.File("x\n/data")}, {"HOME", home}},
         home + "/.local/share/applications"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> menu = FindProgramsFolder(Environment(c.environment));
        EXPECT_EQ(menu, c.menu) << c.name;
        EXPECT_TRUE(fs::is_directory(c.menu)) << c.name;
        // Three cases share the same default menu, so it is removed after each case. That way each
        // case shows the folder being created again.
        fs::remove_all(c.menu);
    }
}

// Uninstall accepts entries in each of these, so the list must hold every folder that
// FindProgramsFolder could return, spelled the same way, and create none of them.
TEST_F(FoldersTest, EveryMenuThatSetupCouldChooseIsListed) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> machine;
        std::optional<std::string> user;
    };
    // The machine list holds every absolute XDG_DATA_DIRS entry in order, whether or not it has a
    // menu. Its defaults are /usr/local/share and /usr/share when the variable is unset or empty.
    // Trailing slashes are dropped, even a doubled one as in withMenu + "//".
    const Case cases[] = {
        {"defaults",
         {{"HOME", home}},
         {"/usr/local/share/applications", "/usr/share/applications"},
         home + "/.local/share/applications"},
        {"empty XDG_DATA_DIRS",
         {{"XDG_DATA_DIRS", ""}, {"HOME", home + "/"}},
         {"/usr/local/share/applications", "/usr/share/applications"},
         home + "/.local/share/applications"},
        {"relative entries ignored, trailing slashes dropped",
         {{"XDG_DATA_DIRS", "relative::" + withoutMenu + "/:" + withMenu + "//"},
          {"XDG_DATA_HOME", root.File("data/")},
          {"HOME", home}},
         {withoutMenu + "/applications", withMenu + "/applications"},
         root.File("data/applications")},
        {"relative XDG_DATA_HOME ignored",
         {{"XDG_DATA_DIRS", withMenu}, {"XDG_DATA_HOME", "data"}, {"HOME", home}},
         {withMenu + "/applications"},
         home + "/.local/share/applications"},
    };
    for (const Case& c : cases) {
        ProgramsFolderChoices choices = ListProgramsFolders(Environment(c.environment));
        EXPECT_EQ(choices.machine, c.machine) << c.name;
        EXPECT_EQ(choices.user, c.user) << c.name;
    }
    // Listing only computes paths: none of the folders it names may be created.
    EXPECT_FALSE(fs::exists(withoutMenu + "/applications"));
    EXPECT_FALSE(fs::exists(home + "/.local"));
    EXPECT_FALSE(fs::exists(root.File("data")));
}

// The value must be double-quoted and must be either absolute or start with $HOME followed by '/'
// or the closing quote, so "$HOMEWORK" is refused. A trailing '/' is dropped and \" stands for a
// quote. Blanks around '=', leading blanks and CR LF are accepted. A later valid line overrides an
// earlier one, while a later invalid line is ignored.
TEST(UserDirs, TheDesktopLineIsReadAsTheDesktopLibrariesReadIt) {
    struct Case {
        const char* text;
        std::optional<std::string> desktop;
    };
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/home/ann/Schreibtisch"},
        {"# comment\n  XDG_DESKTOP_DIR = \"/srv/desk/\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\r\n", "/home/ann/My \"Desk\""},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/ann"},
        {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "/home/ann/b"},
        {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"b\"\n", "/home/ann/a"},
        {"#XDG_DESKTOP_DIR=\"$HOME/a\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOMEWORK\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=$HOME/Desktop\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesktopFolderFromUserDirs(c.text, "/home/ann"), c.desktop) << c.text;
    }
    // Without a home folder a $HOME value gives nothing, while an absolute value is still used.
    EXPECT_EQ(DesktopFolderFromUserDirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"", std::nullopt), std::nullopt);
    EXPECT_EQ(DesktopFolderFromUserDirs("XDG_DESKTOP_DIR=\"/d\"", std::nullopt), "/d");
}

// Those libraries read the file as one C string, so a zero byte ends it. Read on past one, a
// desktop line gave a path that the system cuts short at that byte: setup then made its entry
// somewhere else than where the path says, or nowhere.
TEST(UserDirs, AZeroByteEndsTheText) {
    using namespace std::string_literals;
    // The text stops at the zero byte, before the closing quote, and the value read up to there is
    // still taken: "/" here, and /home/ann/Desk in the next line.
    EXPECT_EQ(DesktopFolderFromUserDirs("XDG_DESKTOP_DIR=\"/\0\"\n"s, "/home/ann"), "/");
    EXPECT_EQ(DesktopFolderFromUserDirs("XDG_DESKTOP_DIR=\"$HOME/Desk\0top\"\n"s, "/home/ann"), "/home/ann/Desk");
}

// Without user-dirs.dirs the desktop is HOME/Desktop, and that folder is not created.
TEST_F(FoldersTest, TheDesktopComesFromUserDirsElseHomeDesktop) {
    EXPECT_EQ(FindDesktopFolder(Environment({{"HOME", home}})), home + "/Desktop");
    EXPECT_FALSE(fs::exists(home + "/Desktop"));

    fs::create_directories(home + "/.config");
    WriteFileText(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_EQ(FindDesktopFolder(Environment({{"HOME", home}})), home + "/Bureau");

    // HOME/.config/user-dirs.dirs still exists here, so this shows that XDG_CONFIG_HOME is read in
    // its place.
    fs::create_directories(root.File("config"));
    WriteFileText(root.File("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"/elsewhere\"\n");
    EXPECT_EQ(FindDesktopFolder(Environment({{"HOME", home}, {"XDG_CONFIG_HOME", root.File("config")}})),
              "/elsewhere");
}

}  // namespace
