// Kinds and credentials beside PROXY.DAT: the companion file's text, its round trip through a save
// and a load with its mode, keeping it in step with the list, and what a bad file costs.
#include "state/proxy_kinds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "state/proxy_file.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

ProxyAccess Access(ProxyKind kind, std::string user = {}, std::string password = {}) {
    return ProxyAccess{kind, std::move(user), std::move(password)};
}

// Every byte a user name or password may hold: the separators of the file and of URLs, blanks, a
// line feed and bytes beyond ASCII.
const std::string kOddPassword = std::string("p:a@s%s w\to\nrd-\xff\x01", 17);

TEST(ProxyKindsTest, EntriesSurviveTheTextWhateverTheirBytes) {
    const std::vector<KindEntry> entries = {
        {"10.0.0.1", 1080, Access(ProxyKind::Socks5)},
        {"Proxy-Host.example", 3128, Access(ProxyKind::Http, "alice", kOddPassword)},
        {"h", 1, Access(ProxyKind::Socks5h, "-", "")},  // a field that is just "-" is not an empty one
        {"h", 2, Access(ProxyKind::Socks4, "", "-")},
        {"h", 3, Access(ProxyKind::Socks4a, "bob smith", "%41")},
    };
    const std::string text = EncodeKindEntries(entries);
    // One line per entry after the header, so that a line feed in a password cannot split one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
    std::vector<KindEntry> read;
    EXPECT_EQ(DecodeKindEntries(text, read), 0u);
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(read[i].host, entries[i].host) << i;
        EXPECT_EQ(read[i].port, entries[i].port) << i;
        EXPECT_EQ(read[i].access, entries[i].access) << i;
    }
}

TEST(ProxyKindsTest, LinesThatCannotBeReadAreCountedAndLeftOut) {
    const std::string header = "# quillon proxy kinds 1\n";
    const std::string good = "socks5 h 1 u p\n";
    struct Case {
        std::string text;
        std::size_t bad;
        std::size_t read;
    };
    for (const Case& c : std::vector<Case>{
             {"", 1, 0},                                  // no header: not this file at all
             {"socks5 h 1 u p\n", 1, 0},                  //
             {header, 0, 0},                              // no entries
             {header + good + "\n" + good, 0, 2},         // blank lines between
             {header + "socks9 h 1 u p\n" + good, 1, 1},  // unknown kind
             {header + "socks5 h 1 u\n", 1, 0},           // a field missing
             {header + "socks5 h 1 u p x\n", 1, 0},       // one too many
             {header + "socks5 h 1 u  p\n", 1, 0},        // an empty field is "-", never nothing
             {header + "socks5 h 65536 u p\n", 1, 0},     // port out of range
             {header + "socks5 h -1 u p\n", 1, 0},
             {header + "socks5 h 1 u%4 p\n", 1, 0},  // a cut escape
             {header + "socks5 h 1 u%zz p\n", 1, 0},
             {header + "socks5 h 1 u:x p\n", 1, 0},  // a byte the file always escapes
             {header + "socks5 - 1 u p\n", 1, 0},    // no host
             {header + "socks5 " + std::string(80, 'h') + " 1 u p\n", 1, 0},  // longer than a record's
         }) {
        std::vector<KindEntry> read;
        EXPECT_EQ(DecodeKindEntries(c.text, read), c.bad) << c.text;
        EXPECT_EQ(read.size(), c.read) << c.text;
    }
}

TEST(ProxyKindsTest, LabelsShowTheKindAndTheUserNeverThePassword) {
    struct Case {
        ProxyAccess access;
        std::string label;
    };
    for (const Case& c : std::vector<Case>{
             {Access(ProxyKind::Http), ""},
             {Access(ProxyKind::Http, "alice", "secret"), "alice"},
             {Access(ProxyKind::Socks5), "socks5"},
             {Access(ProxyKind::Socks5h, "alice", "secret"), "socks5h alice"},
             {Access(ProxyKind::Socks4, "", "secret"), "socks4"},
             {Access(ProxyKind::Http, "a\x1b[2Jb", "secret"), "a?[2Jb"},  // no terminal escapes
         }) {
        EXPECT_EQ(AccessLabel(c.access), c.label);
    }
}

class ProxyKindsFileTest : public testing::Test {
protected:
    void TearDown() override {
        std::filesystem::remove_all(dir_.File("PROXY.DAT"));
        std::filesystem::remove_all(dir_.File("PROXY.KINDS"));
        LoadProxyList();  // a fresh run: nothing blocked
        InstallProxyList({});
        ClearProxyAccess();
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    std::string KindsPath() const { return dir_.File("PROXY.KINDS"); }

    TempDir dir_;
    ScopedProgramDir cwd_{dir_.path()};
    RecordedMessages messages_;
};

TEST_F(ProxyKindsFileTest, KindsGoAndComeBackWithTheListReadableByTheOwnerOnly) {
    // A companion file that some earlier hand left readable by all gets the narrow mode too.
    WriteFileText(KindsPath(), "# quillon proxy kinds 1\n");
    chmod(KindsPath().c_str(), 0644);
    InstallProxyList({MakeProxyRecord("10.0.0.1", 1080), MakeProxyRecord("plain.example", 8080),
                      MakeProxyRecord("Seller.example", 3128)});
    SetProxyAccess("10.0.0.1", 1080, Access(ProxyKind::Socks5, "alice", kOddPassword));
    SetProxyAccess("seller.example", 3128, Access(ProxyKind::Http, "bob", "pw"));  // any case
    ASSERT_TRUE(SaveProxyList());
    EXPECT_EQ(ModeOf(KindsPath()), 0600u);

    ClearProxyAccess();
    InstallProxyList({});
    ASSERT_EQ(LoadProxyList(), ListLoad::Loaded);
    EXPECT_EQ(CopyProxyList().size(), 3u);
    EXPECT_EQ(ProxyAccessOf("10.0.0.1", 1080), Access(ProxyKind::Socks5, "alice", kOddPassword));
    EXPECT_EQ(ProxyAccessOf("SELLER.example", 3128), Access(ProxyKind::Http, "bob", "pw"));
    EXPECT_TRUE(ProxyAccessOf("plain.example", 8080).Plain());
    EXPECT_EQ(ProxyAccessEntries(), 2u);
    EXPECT_TRUE(messages_.Texts().empty());
}

TEST_F(ProxyKindsFileTest, AListWithoutKindsMakesNoCompanionFile) {
    InstallProxyList({MakeProxyRecord("10.0.0.1", 80)});
    ASSERT_TRUE(SaveProxyList());
    EXPECT_FALSE(std::filesystem::exists(KindsPath()));
    // A missing file: every proxy plain, and nothing to say about it.
    SetProxyAccess("10.0.0.1", 80, Access(ProxyKind::Socks4));
    ASSERT_EQ(LoadProxyList(), ListLoad::Loaded);
    EXPECT_EQ(ProxyAccessEntries(), 0u);
    EXPECT_TRUE(messages_.Texts().empty());
}

TEST_F(ProxyKindsFileTest, EntriesWhoseRecordIsGoneAreDroppedAtTheSave) {
    InstallProxyList({MakeProxyRecord("kept", 1), MakeProxyRecord("kept", 1)});
    SetProxyAccess("kept", 1, Access(ProxyKind::Socks5));
    SetProxyAccess("gone", 2, Access(ProxyKind::Socks5, "u", "p"));
    ASSERT_TRUE(SaveProxyList());
    std::vector<KindEntry> saved;
    ASSERT_EQ(DecodeKindEntries(ReadFileText(KindsPath()), saved), 0u);
    ASSERT_EQ(saved.size(), 1u) << "once for both records of kept:1, none for gone:2";
    EXPECT_EQ(saved[0].host, "kept");

    // The last entry going leaves an empty file, not the old one.
    InstallProxyList({MakeProxyRecord("other", 3)});
    ASSERT_TRUE(SaveProxyList());
    ASSERT_EQ(DecodeKindEntries(ReadFileText(KindsPath()), saved), 0u);
    EXPECT_TRUE(saved.empty());
}

TEST_F(ProxyKindsFileTest, BadLinesAreKeptAsideAndTheRestIsRead) {
    WriteListFile(dir_.File("PROXY.DAT"), {MakeProxyRecord("a", 1), MakeProxyRecord("b", 2)});
    const std::string text = "# quillon proxy kinds 1\nsocks5 a 1 u p\ngarbage\n";
    WriteFileText(KindsPath(), text);
    chmod(KindsPath().c_str(), 0644);

    ASSERT_EQ(LoadProxyList(), ListLoad::Loaded);
    EXPECT_EQ(CopyProxyList().size(), 2u) << "the list never pays for its companion";
    EXPECT_EQ(ProxyAccessOf("a", 1), Access(ProxyKind::Socks5, "u", "p"));
    EXPECT_EQ(messages_.Texts(),
              std::vector<std::string>{KindsPath() + " cannot be read; its bytes are kept in " + KindsPath() +
                                       ".bad."});
    EXPECT_EQ(ReadFileText(KindsPath() + ".bad"), text);
    EXPECT_EQ(ModeOf(KindsPath() + ".bad"), 0600u);
    ASSERT_TRUE(SaveProxyList());
    EXPECT_EQ(ReadFileText(KindsPath() + ".bad"), text);
    EXPECT_EQ(ModeOf(KindsPath()), 0600u);
    std::filesystem::remove(KindsPath() + ".bad");
}

TEST_F(ProxyKindsFileTest, ACompanionThatCannotBeReadIsNotWrittenOverButTheListIsSaved) {
    struct Case {
        const char* name;
        int error;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"a loop of links", ELOOP, [](const std::string& path) { symlink("PROXY.KINDS", path.c_str()); }},
        {"a folder", EISDIR, [](const std::string& path) { std::filesystem::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(KindsPath());
        WriteListFile(dir_.File("PROXY.DAT"), {MakeProxyRecord("a", 1)});
        c.make(KindsPath());
        const std::size_t shownBefore = messages_.Texts().size();

        ASSERT_EQ(LoadProxyList(), ListLoad::Loaded);
        EXPECT_EQ(CopyProxyList().size(), 1u);
        ASSERT_EQ(messages_.Texts().size(), shownBefore + 1);
        EXPECT_EQ(messages_.Texts().back(), KindsPath() + " cannot be read (" + std::strerror(c.error) +
                                                "); it will not be overwritten in this run.");
        InstallProxyList({MakeProxyRecord("a", 1), MakeProxyRecord("new", 2)});
        SetProxyAccess("new", 2, Access(ProxyKind::Socks5));
        EXPECT_TRUE(SaveProxyList());
        std::vector<ProxyRecord> saved;
        ASSERT_EQ(ReadListFile(dir_.File("PROXY.DAT"), saved), ProxyFileStatus::Ok);
        EXPECT_EQ(saved.size(), 2u);
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(KindsPath())));
    }
}

TEST_F(ProxyKindsFileTest, AFailedCompanionWriteChangesNeitherFile) {
    WriteListFile(dir_.File("PROXY.DAT"), {MakeProxyRecord("a", 1)});
    const std::string before = ReadFileText(dir_.File("PROXY.DAT"));
    // A folder where the companion file should be: its rename fails whoever runs the test.
    InstallProxyList({MakeProxyRecord("a", 1), MakeProxyRecord("b", 2)});
    SetProxyAccess("b", 2, Access(ProxyKind::Socks5));
    std::filesystem::create_directory(KindsPath());
    WriteFileText(KindsPath() + "/inside", "x");
    EXPECT_FALSE(SaveProxyList());
    EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Error writing: PROXY.KINDS"});
    EXPECT_EQ(ReadFileText(dir_.File("PROXY.DAT")), before);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"PROXY.DAT", "PROXY.KINDS"})) << "no temporary file left";
}

}  // namespace
