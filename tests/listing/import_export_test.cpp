// Import and export through real files: the lines the import takes, files that are empty, binary,
// one huge line or millions of lines, the list's limit, the two export filters and the round trip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "checking/check_all.h"
#include "listing/list_export.h"
#include "listing/list_import.h"
#include "listing/list_texts.h"
#include "net/socket.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"

namespace {

ProxyRecord Tested(const char* host, int port, bool responding, bool anonymous, bool enabled = true) {
    ProxyRecord record = MakeProxyRecord(host, port);
    record.responding = responding ? 1 : 0;
    record.anonymous = anonymous ? 1 : 0;
    record.enabled = enabled ? 1 : 0;
    record.address = net::ParseAddress("10.1.1.1");
    record.pingMs = 50;
    return record;
}

class ImportExportTest : public ::testing::Test {
protected:
    void TearDown() override {
        testingInProgress = false;
        InstallProxyList({});
        ClearProxyAccess();
    }
    std::string Write(const std::string& name, const std::string& text) {
        WriteFileText(dir_.File(name), text);
        return dir_.File(name);
    }
    TempDir dir_;
};

// A record as the import makes it: host and port, "0.0.0.0", enabled, nothing else.
void ExpectImported(const ProxyRecord& record, const std::string& host, int32_t port) {
    ProxyRecord expected = MakeProxyRecord(host, port);
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0)
        << host << ":" << port << " read as " << record.host << ":" << record.port;
}

TEST_F(ImportExportTest, ImportAppendsTheLinesWithAProxyInFileOrder) {
    const ProxyRecord existing = Tested("kept.example", 3128, true, true);
    InstallProxyList({existing});
    const std::string path = Write("proxy.txt",
                                   "# fresh: today\n"
                                   "1.2.3.4:8080\r\n"
                                   "  \t1.2.3.4 : 8080\n"
                                   "\r\n"
                                   "1.2.3.4 8080\n"
                                   "http://5.6.7.8:3128/\n"
                                   "5.6.7.8:-3128\n" +
                                       std::string(100, 'h') +
                                       ":80 slow\n"
                                       "9.9.9.9:1080");
    for (int round = 1; round <= 2; ++round) {  // the same file twice doubles its records
        ImportOutcome outcome = ImportProxyFile(path);
        EXPECT_EQ(outcome.status, ListStatus::Done);
        EXPECT_EQ(outcome.added, 5);
        EXPECT_EQ(outcome.found, 5);
        EXPECT_EQ(outcome.skipped, 3) << "the comment, the line without a colon, the negative port";
        std::vector<ProxyRecord> list = CopyProxyList();
        ASSERT_EQ(list.size(), 1u + 5u * round);
        EXPECT_EQ(std::memcmp(&list[0], &existing, sizeof existing), 0)
            << "existing records are never changed";
        const std::size_t first = 1 + 5 * (round - 1);
        ExpectImported(list[first], "1.2.3.4", 8080);
        ExpectImported(list[first + 1], "1.2.3.4", 8080);
        ExpectImported(list[first + 2], "5.6.7.8", 3128);  // an HTTP proxy in its URL form
        ExpectImported(list[first + 3], std::string(79, 'h'), 80);
        ExpectImported(list[first + 4], "9.9.9.9", 1080);
    }
}

TEST_F(ImportExportTest, APipeIsReadOnceToItsEnd) {
    // Far more than a pipe holds, written in pieces that cut lines anywhere while the import
    // reads, the last line without a line end: every line is taken once, in order, and the
    // import makes no record that no line gave (as a second reading of the file would).
    std::string text;
    const int lines = 20000;
    for (int i = 0; i < lines; ++i) {
        text += "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":" +
                std::to_string(1000 + i) +
                (i % 3 == 0      ? "\r\n"
                 : i + 1 < lines ? "\n"
                                 : "");
    }
    auto expectEveryLine = [&](const ImportOutcome& outcome, bool written) {
        EXPECT_TRUE(written);
        ASSERT_EQ(outcome.status, ListStatus::Done) << std::strerror(outcome.fileError);
        EXPECT_EQ(outcome.added, lines);
        const std::vector<ProxyRecord> list = CopyProxyList();
        ASSERT_EQ(list.size(), 1u + lines);
        for (int i = 0; i < lines; ++i) {
            ExpectImported(list[1 + i], "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                           1000 + i);
        }
    };

    // A fifo by its name, as a shell's <(...) gives one.
    const std::string fifo = dir_.File("proxy.fifo");
    ASSERT_TRUE(MakeFifo(fifo));
    InstallProxyList({MakeProxyRecord("first", 1)});
    bool written = false;
    std::thread fifoWriter([&] { written = WriteIntoFifo(fifo, text, 1000); });
    ImportOutcome outcome = ImportProxyFile(fifo);
    fifoWriter.join();
    expectEveryLine(outcome, written);

    // A pipe already open, as standard input is.
    InstallProxyList({MakeProxyRecord("first", 1)});
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::FILE* reading = fdopen(ends[0], "rb");
    ASSERT_NE(reading, nullptr);
    std::thread pipeWriter([&] { written = WriteInPiecesAndClose(ends[1], text, 777); });
    outcome = ImportProxyStream(reading);
    std::fclose(reading);
    pipeWriter.join();
    expectEveryLine(outcome, written);
}

TEST_F(ImportExportTest, OddFilesImportWhatTheyHoldAndNeverTooMuch) {
    std::mt19937 random(7);
    std::string binary(1 << 20, '\0');
    for (char& byte : binary) {
        byte = static_cast<char>(random());
    }
    struct Case {
        const char* name;
        std::string text;
        int32_t added;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", "", 0},
             {"no colon at all", "1.2.3.4 8080\nproxy.example 3128\n", 0},
             {"one line of 20 MB", "a:1 " + std::string(20 << 20, 'x'), 1},
             {"binary", binary, -1},
         }) {
        InstallProxyList({});
        ImportOutcome outcome = ImportProxyFile(Write("odd.txt", c.text));
        EXPECT_EQ(outcome.status, ListStatus::Done) << c.name;
        std::vector<ProxyRecord> list = CopyProxyList();
        EXPECT_EQ(list.size(), static_cast<std::size_t>(outcome.added)) << c.name;
        if (c.added >= 0) {
            EXPECT_EQ(outcome.added, c.added) << c.name;
        } else {
            EXPECT_GT(outcome.added, 0) << c.name;
        }
        for (const ProxyRecord& record : list) {
            EXPECT_LE(strnlen(record.host, sizeof record.host), 79u);
        }
    }
}

TEST_F(ImportExportTest, MillionsOfLinesImportWholeUpToTheListsLimit) {
    std::string text;
    const int lines = 1'500'000;
    text.reserve(lines * 16);
    for (int i = 0; i < lines; ++i) {
        text += "10." + std::to_string(i >> 16) + "." + std::to_string(i >> 8 & 255) + "." +
                std::to_string(i & 255) + ":" + std::to_string(1000 + i % 50000) + "\n";
    }
    InstallProxyList({MakeProxyRecord("first", 1)});
    ImportOutcome outcome = ImportProxyFile(Write("big.txt", text));
    ASSERT_EQ(outcome.status, ListStatus::Done);
    EXPECT_EQ(outcome.added, lines);
    {
        ProxyListLock lock;
        ASSERT_EQ(ProxyList::Count(), 1 + lines);
        ExpectImported(ProxyList::At(lines), "10.22.227.95", 1000 + (lines - 1) % 50000);
    }
    text.clear();

    // One line more than the list may hold: nothing is taken, and it is said before any record
    // is made.
    const std::string tooMany = dir_.File("too_many.txt");
    std::FILE* file = std::fopen(tooMany.c_str(), "w");
    ASSERT_NE(file, nullptr);
    for (int32_t i = 0; i < kMaxProxies - lines; ++i) {
        std::fputs(":\n", file);
    }
    std::fclose(file);
    outcome = ImportProxyFile(tooMany);
    EXPECT_EQ(outcome.status, ListStatus::TooMany);
    EXPECT_EQ(outcome.found, kMaxProxies - lines);
    {
        ProxyListLock lock;
        EXPECT_EQ(ProxyList::Count(), 1 + lines);
    }
    EXPECT_EQ(TooManyText("t.txt", 10'000'001, kMaxProxies),
              "Can't import t.txt: the list would hold 10000001 proxies, more than the 10000000 it can "
              "hold. Nothing was imported.");
}

TEST_F(ImportExportTest, FilesThatCannotBeOpenedOrCreated) {
    InstallProxyList({Tested("10.0.0.1", 80, true, true)});
    const std::string missing = dir_.File("missing.txt");
    net::SetLastSocketError(0);
    EXPECT_EQ(ImportProxyFile(missing).status, ListStatus::CantOpen);
    EXPECT_NE(net::LastSocketError(), 0) << "the report explains the open's own error";
    EXPECT_EQ(CantOpenText(missing), "Can't open " + missing);
    EXPECT_EQ(ImportProxyFile(dir_.path()).status, ListStatus::ReadFailed)
        << "a folder opens but cannot be read";

    const std::string uncreatable = dir_.File("no/such/folder/proxy_all.txt");
    EXPECT_EQ(ExportProxyFile(uncreatable, ExportFilter::Responding).status, ListStatus::CantCreate);
    EXPECT_EQ(CantCreateText(uncreatable), "Can't create " + uncreatable);
    EXPECT_EQ(CopyProxyList().size(), 1u);
}

TEST_F(ImportExportTest, ExportsWriteTheWorkingOrTheWorkingAnonymousProxies) {
    const std::vector<ProxyRecord> list = {
        Tested("10.0.0.1", 8080, true, true),  Tested("10.0.0.2", 3128, true, false),
        Tested("10.0.0.3", 80, false, false),  Tested("anon.example", 1080, true, true, false),
        Tested("10.0.0.5", 8000, false, true),  // anonymous from an old test, not responding now
    };
    InstallProxyList(list);
    struct Case {
        ExportFilter filter;
        std::string text;
    };
    for (const Case& c : {Case{ExportFilter::Responding, "10.0.0.1:8080\n10.0.0.2:3128\nanon.example:1080\n"},
                          Case{ExportFilter::RespondingAnonymous, "10.0.0.1:8080\nanon.example:1080\n"}}) {
        const std::string path = dir_.File("export.txt");
        WriteFileText(path, "old contents that the export replaces\n");
        ExportOutcome outcome = ExportProxyFile(path, c.filter);
        EXPECT_EQ(outcome.status, ListStatus::Done);
        EXPECT_EQ(ReadFileText(path), c.text);
        EXPECT_EQ(outcome.written, static_cast<int32_t>(std::count(c.text.begin(), c.text.end(), '\n')));
    }

    // The round trip: the same hosts and ports in the same order, each still to be tested.
    ASSERT_EQ(ExportProxyFile(dir_.File("all.txt"), ExportFilter::Responding).status, ListStatus::Done);
    InstallProxyList({});
    ASSERT_EQ(ImportProxyFile(dir_.File("all.txt")).added, 3);
    std::vector<ProxyRecord> back = CopyProxyList();
    ExpectImported(back[0], "10.0.0.1", 8080);
    ExpectImported(back[1], "10.0.0.2", 3128);
    ExpectImported(back[2], "anon.example", 1080);

    // A list whose records were never tested writes an empty file.
    InstallProxyList({MakeProxyRecord("new.example", 80)});
    ASSERT_EQ(ExportProxyFile(dir_.File("none.txt"), ExportFilter::Responding).written, 0);
    EXPECT_EQ(ReadFileText(dir_.File("none.txt")), "");
}

// A mixed list: kinds and credentials go to the entries beside the records, and come back
// through an export with credentials; one without writes the schemes but no user or password.
TEST_F(ImportExportTest, KindsAndCredentialsGoThroughImportAndExport) {
    const std::string password = "p:w@d%x y";
    const std::string path = Write("mixed.txt",
                                   "10.0.0.1:8080\n"
                                   "socks5://10.0.0.2:1080\n"
                                   "socks4://alice@10.0.0.3:1080\n"
                                   "10.0.0.4:3128:bob:p%3Aw%40d%25x%20y\n"
                                   "http://carol:secret@10.0.0.5:3128/\n"
                                   "gopher://10.0.0.6:70\n");
    const ImportOutcome imported = ImportProxyFile(path);
    EXPECT_EQ(imported.added, 5);
    EXPECT_EQ(imported.skipped, 1);
    EXPECT_EQ(ProxyAccessEntries(), 4u) << "the plain proxy costs no entry";
    EXPECT_EQ(ProxyAccessOf("10.0.0.2", 1080), (ProxyAccess{ProxyKind::Socks5, "", ""}));
    EXPECT_EQ(ProxyAccessOf("10.0.0.3", 1080), (ProxyAccess{ProxyKind::Socks4, "alice", ""}));
    EXPECT_EQ(ProxyAccessOf("10.0.0.4", 3128), (ProxyAccess{ProxyKind::Http, "bob", password}));
    EXPECT_EQ(ProxyAccessOf("10.0.0.5", 3128), (ProxyAccess{ProxyKind::Http, "carol", "secret"}));

    std::vector<ProxyRecord> list = CopyProxyList();
    for (ProxyRecord& record : list) {
        record.responding = 1;
    }
    InstallProxyList(list);
    ASSERT_EQ(ExportProxyFile(dir_.File("plain.txt"), ExportFilter::Responding).status, ListStatus::Done);
    EXPECT_EQ(
        ReadFileText(dir_.File("plain.txt")),
        "10.0.0.1:8080\nsocks5://10.0.0.2:1080\nsocks4://10.0.0.3:1080\n10.0.0.4:3128\n10.0.0.5:3128\n");
    const std::string secret = dir_.File("secret.txt");
    ASSERT_EQ(ExportProxyFile(secret, ExportFilter::Responding, true).status, ListStatus::Done);
    EXPECT_EQ(ReadFileText(secret),
              "10.0.0.1:8080\nsocks5://10.0.0.2:1080\nsocks4://alice@10.0.0.3:1080\n"
              "http://bob:p%3Aw%40d%25x%20y@10.0.0.4:3128\nhttp://carol:secret@10.0.0.5:3128\n");
    struct stat info {};
    ASSERT_EQ(stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a file with passwords is the owner's only";

    // What the export with credentials wrote, the import reads back whole.
    const std::vector<KindEntry> before = [&] {
        ProxyReadLock lock;
        return AccessEntriesOf(ProxyList::Records(), ProxyList::Count());
    }();
    InstallProxyList({});
    ClearProxyAccess();
    ASSERT_EQ(ImportProxyFile(secret).added, 5);
    const std::vector<KindEntry> after = [&] {
        ProxyReadLock lock;
        return AccessEntriesOf(ProxyList::Records(), ProxyList::Count());
    }();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].access, before[i].access) << before[i].host;
    }
}

TEST_F(ImportExportTest, ImportAndExportRefuseWhileABatchRuns) {
    InstallProxyList({Tested("10.0.0.1", 80, true, true)});
    const std::string path = Write("proxy.txt", "1.2.3.4:8080\n");
    testingInProgress = true;
    EXPECT_EQ(ImportProxyFile(path).status, ListStatus::Busy);
    EXPECT_EQ(ExportProxyFile(dir_.File("out.txt"), ExportFilter::Responding).status, ListStatus::Busy);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.txt")));
    EXPECT_EQ(CopyProxyList().size(), 1u);
}

}  // namespace
