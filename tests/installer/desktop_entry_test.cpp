// Desktop entries: escaping, the written file, and what the reference checker says of it.
#include "installer/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/entry_validation.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each case pairs a raw program path with the Exec text expected back. A '%' is doubled whether or
// not the argument is quoted. A blank, quote, '$', backquote or backslash makes the whole argument
// quoted, and inside the quotes each quote, '$', backquote and backslash gets a backslash before
// it. For example, "/opt/it's 50%/tessel" is quoted for its blank, its '%' becomes "%%" and its
// apostrophe stays as it is. The last case shows that shell characters such as ';', '|', '&' or
// '*' are quoted but not escaped.
TEST(DesktopEntry, ExecArgumentsAreQuotedOnlyWhenNeeded) {
    struct Case {
        const char* argument;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/quillon/tessel", "/opt/quillon/tessel"},
        {"/opt/100%/tessel", "/opt/100%%/tessel"},
        {"/opt/my quillon/tessel", "\"/opt/my quillon/tessel\""},
        {"/opt/\"q\"/tessel", "\"/opt/\\\"q\\\"/tessel\""},
        {"/opt/$HOME/`x`/tessel", "\"/opt/\\$HOME/\\`x\\`/tessel\""},
        {"/opt/a\\b/tessel", "\"/opt/a\\\\b/tessel\""},
        {"/opt/it's 50%/tessel", "\"/opt/it's 50%%/tessel\""},
        {"/opt/~a;b|c&d<e>f*g?h#i(j)/t", "\"/opt/~a;b|c&d<e>f*g?h#i(j)/t\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteExecArgument(c.argument), c.exec) << c.argument;
    }
}

// Backslash, line feed, carriage return and tab are rewritten as \\, \n, \r and \t. A blank
// becomes \s only when it starts the value, so inner and trailing blanks stay as they are.
TEST(DesktopEntry, ValuesEscapeBackslashesLineBreaksAndALeadingBlank) {
    struct Case {
        const char* value;
        const char* escaped;
    };
    const Case cases[] = {
        {"/plain/path", "/plain/path"},
        {"a\\b", "a\\\\b"},
        {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
        {" lead and inner blanks ", "\\slead and inner blanks "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeEntryValue(c.value), c.escaped) << c.value;
    }
}

// Awkward folder names end up as entries that the checker accepts and that name the right files.
TEST(DesktopEntry, WrittenEntriesAreValidForAwkwardPaths) {
    TempDir dir;
    const std::string folders[] = {"plain",       "with blanks",    "q\"uote's $HOME `x` 100%",
                                   "back\\slash", " leading blank", "semi;colon#hash"};
    // Each awkward name becomes a real folder holding the entry, so quoting and escaping are
    // checked by the reference validator and not only compared with expected text.
    for (const std::string& name : folders) {
        std::string folder = dir.File(name);
        fs::create_directories(folder);
        ShellLink link{folder + "/tessel", folder + "/Start Quillon.desktop", folder,
                       "Quillon personal server", "network-server"};
        ASSERT_EQ(CreateShellLink(link), 0) << name;
        EntryValidation validation = ValidateDesktopEntry(link.linkFile);
        EXPECT_TRUE(ValidEntry(validation)) << name << ": " << validation.output;
        // Masking with perms::all keeps only the nine rwx bits, so the entry must be exactly
        // rwxr-xr-x.
        EXPECT_EQ(fs::status(link.linkFile).permissions() & fs::perms::all, fs::perms(0755)) << name;
    }

    // The full text is checked for the folder with blanks. Exec quotes the program path because of
    // the blank, while Path holds the same folder unquoted.
    std::string text = ReadFileText(dir.File("with blanks/Start Quillon.desktop"));
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Start Quillon\n"
              "Comment=Quillon personal server\n"
              "Exec=\"" +
                  dir.path() +
                  "/with blanks/tessel\"\n"
                  "Path=" +
                  dir.path() +
                  "/with blanks\n"
                  "Icon=network-server\n"
                  "Terminal=false\n"
                  "Categories=Network;\n");
}

TEST(DesktopEntry, AnExistingEntryOrLinkIsReplacedNotWrittenThrough) {
    TempDir dir;
    ShellLink link{"/opt/q/tessel", dir.File("Quillon.desktop"), "/opt/q", "Quillon personal server",
                   "network-server"};

    // A stale entry with mode 0600 must come back with the new text and mode 0755, so the old
    // file's mode is not kept.
    WriteFileText(link.linkFile, "stale");
    ASSERT_EQ(chmod(link.linkFile.c_str(), 0600), 0);
    ASSERT_EQ(CreateShellLink(link), 0);
    EXPECT_EQ(ReadFileText(link.linkFile), DesktopEntryText(link));
    EXPECT_EQ(fs::status(link.linkFile).permissions() & fs::perms::all, fs::perms(0755));

    // A symbolic link at the entry's path must be replaced by a regular file, not followed. The
    // file it pointed at keeps its text.
    WriteFileText(dir.File("victim"), "someone else's file");
    fs::remove(link.linkFile);
    fs::create_symlink(dir.File("victim"), link.linkFile);
    ASSERT_EQ(CreateShellLink(link), 0);
    EXPECT_FALSE(fs::is_symlink(link.linkFile));
    EXPECT_EQ(ReadFileText(dir.File("victim")), "someone else's file");
    EXPECT_EQ(ReadFileText(link.linkFile), DesktopEntryText(link));
}

TEST(DesktopEntry, AFailureIsReportedAndLeavesNothing) {
    TempDir dir;
    ShellLink missingFolder{"/opt/q/tessel", dir.File("gone/Quillon.desktop"), "/opt/q", "d", "i"};
    // A missing parent folder is reported as the errno value ENOENT, returned as the result.
    EXPECT_EQ(CreateShellLink(missingFolder), ENOENT);

    fs::create_directories(dir.File("menu/Quillon.desktop"));  // a folder where the entry goes
    ShellLink blocked{"/opt/q/tessel", dir.File("menu/Quillon.desktop"), "/opt/q", "d", "i"};
    EXPECT_NE(CreateShellLink(blocked), 0);
    // The menu folder must still hold only the blocking folder, so a failed write leaves no other
    // file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("menu")), fs::directory_iterator()), 1);
}

}  // namespace
