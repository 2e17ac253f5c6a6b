// Reading the install log back.
#include "installer/install_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
};

TEST(InstallLog, TrailingBlanksAndEmptyLinesAreDropped) {
    const Case cases[] = {
        {"empty", "", {}},
        {"only blank lines", "\n \n\t\r\n\n", {}},
        {"as setup writes it",
         "/m/Quillon/\n/m/Quillon/a.desktop\n",
         {"/m/Quillon/", "/m/Quillon/a.desktop"}},
        {"CR LF endings", "/m/Quillon/\r\n/d/Quillon.desktop\r\n", {"/m/Quillon/", "/d/Quillon.desktop"}},
        {"trailing blanks, no final line feed", "/a b/f \t \n\n  \n/m/\t", {"/a b/f", "/m/"}},
        {"leading blanks stay", "  /x\n", {"  /x"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseInstallLog(c.text), c.paths) << c.name;
    }
}

// A line longer than any read buffer must stay one path: read in pieces, its first piece would
// name another file, and uninstall would take that for a line of its own. Read from a file, since
// that is where pieces would come from; the line spans several buffers of every usual size.
TEST(InstallLog, ALongLineIsOnePath) {
    TempDir dir;
    std::string longPath = "/" + std::string(9000, 'a') + "/" + std::string(200, 'b') + ".desktop";
    WriteFileText(dir.File("log"), "/m/\n" + longPath + "\n/m/c\n");
    EXPECT_EQ(ReadInstallLog(dir.File("log")), (std::vector<std::string>{"/m/", longPath, "/m/c"}));
}

TEST(InstallLog, AMissingLogOrAFolderIsNoLog) {
    TempDir dir;
    EXPECT_FALSE(ReadInstallLog(dir.File("uninstall.dat")).has_value());
    ASSERT_EQ(mkdir(dir.File("uninstall.dat").c_str(), 0755), 0);
    EXPECT_FALSE(ReadInstallLog(dir.File("uninstall.dat")).has_value());

    WriteFileText(dir.File("log"), "/a/\r\n\r\n/a/b\r\n");
    EXPECT_EQ(ReadInstallLog(dir.File("log")), (std::vector<std::string>{"/a/", "/a/b"}));
}

}  // namespace
