// PROXY.DAT byte for byte: the layout, the old versions, every way a file can be unreadable.
#include "state/proxy_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "state/allocation.h"
#include "state/keep_aside.h"
#include "state/proxy_list.h"
#include "support/child_process.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}
void AppendI32(Bytes& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}
void AppendText(Bytes& bytes, const std::string& text, std::size_t width) {
    Append(bytes, text);
    bytes.insert(bytes.end(), width - text.size(), 0);
}

Bytes Header(uint8_t version, int32_t count) {
    Bytes bytes;
    Append(bytes, "QVTL");
    bytes.push_back(version);
    AppendI32(bytes, static_cast<uint32_t>(count));
    return bytes;
}

// One record in the file's field order; `enabled` < 0 leaves the byte out (versions 0 and 1).
void AppendRecord(Bytes& bytes, const std::string& host, int32_t port, const std::string& ip,
                  uint8_t responding, uint8_t anonymous, const uint8_t (&address)[4], int32_t ping,
                  int enabled) {
    AppendText(bytes, host, 80);
    AppendI32(bytes, static_cast<uint32_t>(port));
    AppendText(bytes, ip, 20);
    bytes.push_back(responding);
    bytes.push_back(anonymous);
    bytes.insert(bytes.end(), address, address + 4);
    AppendI32(bytes, static_cast<uint32_t>(ping));
    if (enabled >= 0) {
        bytes.push_back(static_cast<uint8_t>(enabled));
    }
}

ProxyRecord Record(const char* host, int32_t port, const char* ip, bool responding, bool anonymous,
                   bool enabled, int32_t ping) {
    ProxyRecord record;
    record.Clear();
    CopyField(record.host, host);
    record.port = port;
    CopyField(record.ipText, ip);
    record.address = Loopback(ip);
    record.responding = responding;
    record.anonymous = anonymous;
    record.enabled = enabled;
    record.pingMs = ping;
    return record;
}

class ProxyFileTest : public testing::Test {
protected:
    // Every test starts as a fresh run: whatever an earlier load decided about saving is undone
    // by a load that finds no file.
    void TearDown() override {
        std::filesystem::remove_all(dir_.File("PROXY.DAT"));
        LoadProxyList();
        InstallProxyList({});
    }
    void WriteDat(const Bytes& bytes) {
        WriteFileText(dir_.File("PROXY.DAT"), std::string(bytes.begin(), bytes.end()));
    }
    Bytes ReadDat() {
        std::string text = ReadFileText(dir_.File("PROXY.DAT"));
        return Bytes(text.begin(), text.end());
    }
    TempDir dir_;
    ScopedProgramDir cwd_{dir_.path()};
    RecordedMessages messages_;
};

TEST_F(ProxyFileTest, TwoRecordsSaveByteForByte) {
    ProxyRecord first = Record("proxy.example", 3128, "127.0.0.2", true, false, true, 120);
    first.inUse = 5;
    first.tested = 1;
    InstallProxyList({first, Record("10.1.2.3", 8080, "10.1.2.3", false, true, false, -7)});
    ASSERT_TRUE(SaveProxyList());

    Bytes expected = Header(2, 2);
    AppendRecord(expected, "proxy.example", 3128, "127.0.0.2", 1, 0, {127, 0, 0, 2}, 120, 1);
    AppendRecord(expected, "10.1.2.3", 8080, "10.1.2.3", 0, 1, {10, 1, 2, 3}, -7, 0);
    Bytes saved = ReadDat();
    EXPECT_EQ(saved.size(), 239u);
    EXPECT_EQ(saved, expected);
    EXPECT_TRUE(messages_.Texts().empty());
}

TEST_F(ProxyFileTest, SavedListLoadsBackWithCountersCleared) {
    ProxyRecord busy = Record("a.example", 1, "127.0.0.9", true, true, true, 99999);
    busy.inUse = 3;
    busy.tested = 1;
    std::vector<ProxyRecord> list = {busy, Record("b", 2, "0.0.0.0", false, false, false, 0)};
    InstallProxyList(list);
    ASSERT_TRUE(SaveProxyList());
    InstallProxyList({});
    ASSERT_EQ(LoadProxyList(), ListLoad::Loaded);
    std::vector<ProxyRecord> loaded = CopyProxyList();
    ASSERT_EQ(loaded.size(), 2u);
    list[0].inUse = 0;
    list[0].tested = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(std::memcmp(&loaded[i], &list[i], sizeof(ProxyRecord)), 0) << "record " << i;
    }
}

TEST_F(ProxyFileTest, OldVersionsLoadWithEveryRecordEnabled) {
    for (uint8_t version : {0, 1}) {
        Bytes file = Header(version, 2);
        AppendRecord(file, "old.example", 80, "1.2.3.4", 1, 1, {1, 2, 3, 4}, 50, -1);
        AppendRecord(file, "older", 81, "", 0, 0, {0, 0, 0, 0}, 0, -1);
        ASSERT_EQ(file.size(), 9u + 2 * 114);
        WriteDat(file);
        ASSERT_EQ(LoadProxyList(), ListLoad::Loaded) << "version " << int(version);
        std::vector<ProxyRecord> loaded = CopyProxyList();
        ASSERT_EQ(loaded.size(), 2u);
        EXPECT_STREQ(loaded[0].host, "old.example");
        EXPECT_EQ(loaded[0].address, Loopback("1.2.3.4"));
        EXPECT_EQ(loaded[0].pingMs, 50);
        EXPECT_EQ(loaded[0].enabled, 1);
        EXPECT_EQ(loaded[1].enabled, 1);
        EXPECT_EQ(loaded[1].port, 81);
    }
}

TEST_F(ProxyFileTest, LaterVersionsReadInTheCurrentLayout) {
    Bytes file = Header(7, 1);
    AppendRecord(file, "new", 9, "", 0, 0, {0, 0, 0, 0}, 1, 0);
    WriteDat(file);
    ASSERT_EQ(LoadProxyList(), ListLoad::Loaded);
    std::vector<ProxyRecord> loaded = CopyProxyList();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].enabled, 0);
    EXPECT_EQ(loaded[0].pingMs, 1);
}

TEST_F(ProxyFileTest, TextsAreReadUpToTheirFirstZero) {
    Bytes file = Header(2, 1);
    AppendRecord(file, "short", 1, "1.1.1.1", 0, 0, {1, 1, 1, 1}, 0, 1);
    file[9 + 6] = 'X';                                        // garbage after the host's terminator
    std::fill(file.begin() + 9, file.begin() + 9 + 80, 'h');  // and a host without any terminator
    WriteDat(file);
    ASSERT_EQ(LoadProxyList(), ListLoad::Loaded);
    EXPECT_EQ(std::string(CopyProxyList()[0].host), std::string(79, 'h'));
}

TEST_F(ProxyFileTest, EmptyCountLoadsAnEmptyList) {
    InstallProxyList({Record("stale", 1, "1.1.1.1", true, true, true, 1)});
    WriteDat(Header(2, 0));
    EXPECT_EQ(LoadProxyList(), ListLoad::Loaded);
    EXPECT_TRUE(CopyProxyList().empty());
}

TEST_F(ProxyFileTest, MissingFileLeavesTheListAloneAndIsSavedAtShutdown) {
    InstallProxyList({Record("kept", 1, "1.1.1.1", true, true, true, 1)});
    EXPECT_EQ(LoadProxyList(), ListLoad::NoFile);
    EXPECT_EQ(CopyProxyList().size(), 1u);
    EXPECT_TRUE(messages_.Texts().empty());
    ASSERT_TRUE(SaveProxyList());
    EXPECT_EQ(ReadDat().size(), kProxyFileHeaderBytes + kProxyFileRecordBytes);
}

// A PROXY.DAT that is there but cannot be opened or read may hold the user's whole list: the run
// says so, and its save at shutdown fails rather than put an empty list in its place.
TEST_F(ProxyFileTest, ExistingFileThatCannotBeReadIsNeverSavedOver) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        int error;
        bool listKept;  // a file that does not open leaves the list alone; a failed read empties it
        bool needsNonRoot;
    };
    const std::string saved = "QVTL\x02 a list that must survive";
    const Case cases[] = {
        {"no read permission",
         [&](const std::string& path) {
             WriteFileText(path, saved);
             chmod(path.c_str(), 0);
         },
         EACCES, true, true},
        {"a loop of links", [](const std::string& path) { symlink("PROXY.DAT", path.c_str()); }, ELOOP, true,
         false},
        {"a folder, which opens but cannot be read",
         [](const std::string& path) { std::filesystem::create_directory(path); }, EISDIR, false, false},
    };
    const std::string path = dir_.File("PROXY.DAT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && geteuid() == 0) {
            continue;  // permissions do not stop root
        }
        std::filesystem::remove_all(path);
        LoadProxyList();  // a fresh run
        c.make(path);
        const auto before = std::filesystem::symlink_status(path);
        std::size_t shownBefore = messages_.Messages().size();
        InstallProxyList({Record("stale", 1, "1.1.1.1", true, true, true, 1)});

        EXPECT_EQ(LoadProxyList(), ListLoad::Failed);
        EXPECT_EQ(CopyProxyList().size(), c.listKept ? 1u : 0u);
        std::vector<RecordedMessage> shown = messages_.Messages();
        ASSERT_EQ(shown.size(), shownBefore + 1);
        EXPECT_EQ(shown.back().caption, "Quillon");
        EXPECT_EQ(shown.back().icon, MessageIcon::Error);
        EXPECT_EQ(shown.back().text, path + " cannot be read (" + std::strerror(c.error) +
                                         "); it will not be overwritten in this run.");

        EXPECT_FALSE(SaveProxyList());
        ASSERT_EQ(messages_.Messages().size(), shownBefore + 2);
        EXPECT_EQ(messages_.Messages().back().text, "Error writing: PROXY.DAT");
        EXPECT_EQ(messages_.Messages().back().icon, MessageIcon::Error);
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before.type());
        if (c.needsNonRoot) {
            chmod(path.c_str(), 0644);
            EXPECT_EQ(ReadFileText(path), saved);
        }
        // Nothing was moved aside or left behind.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            EXPECT_EQ(entry.path().filename(), "PROXY.DAT");
        }
    }
}

// A load whose records do not fit in memory is no reason to lose them: the list in memory stays
// as it was, the run says why, and its save at shutdown leaves the file alone.
TEST_F(ProxyFileTest, LoadWithoutMemoryForTheListKeepsTheFileAndTheList) {
    std::vector<ProxyRecord> users;
    for (int i = 0; i < 53; ++i) {
        users.push_back(Record(("proxy" + std::to_string(i) + ".example").c_str(), 8000 + i, "127.0.0.2",
                               true, false, true, i));
    }
    WriteListFile(dir_.File("PROXY.DAT"), users);
    const Bytes original = ReadDat();
    InstallProxyList({Record("stale", 1, "1.1.1.1", true, true, true, 1)});

    RefuseAllocation(1);  // the list's new array
    EXPECT_EQ(LoadProxyList(), ListLoad::Failed);
    RefuseAllocation(0);
    std::vector<ProxyRecord> kept = CopyProxyList();
    EXPECT_TRUE(kept.size() == 1 && std::string(kept[0].host) == "stale") << kept.size() << " records";
    EXPECT_EQ(messages_.Texts(),
              std::vector<std::string>{dir_.File("PROXY.DAT") + " cannot be read (" + std::strerror(ENOMEM) +
                                       "); it will not be overwritten in this run."});
    for (const RecordedMessage& shown : messages_.Messages()) {
        EXPECT_EQ(shown.caption, "Quillon");
        EXPECT_EQ(shown.icon, MessageIcon::Error);
    }

    EXPECT_FALSE(SaveProxyList());
    EXPECT_EQ(messages_.Texts().back(), "Error writing: PROXY.DAT");
    EXPECT_EQ(ReadDat(), original);

    // The next run that has the memory loads the file whole.
    ASSERT_EQ(LoadProxyList(), ListLoad::Loaded);
    EXPECT_EQ(CopyProxyList().size(), 53u);
}

// Every unreadable file empties the list, and its bytes are kept aside instead of being lost at
// the next save.
TEST_F(ProxyFileTest, UnreadableFilesEmptyTheListAndAreKept) {
    Bytes good = Header(2, 1);
    AppendRecord(good, "a", 1, "1.1.1.1", 1, 1, {1, 1, 1, 1}, 1, 1);
    Bytes badMagic = good;
    badMagic[0] = 'X';
    Bytes noEnabledByte(good.begin(), good.end() - 1);
    Bytes bigCount = Header(2, 0x7FFFFFFF);  // must fail without trying to allocate for it
    AppendRecord(bigCount, "a", 1, "1.1.1.1", 1, 1, {1, 1, 1, 1}, 1, 1);
    struct Case {
        const char* name;
        Bytes bytes;
        bool corruptMessage;
    };
    const Case cases[] = {
        {"wrong magic", badMagic, true},
        {"last record lacks its enabled byte", noEnabledByte, false},
        {"negative count", Header(2, -1), false},
        {"count beyond the file", bigCount, false},
        {"cut inside the header", Bytes(good.begin(), good.begin() + 6), false},
        {"cut inside the magic", Bytes(good.begin(), good.begin() + 2), false},
        {"empty file", Bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t shownBefore = messages_.Messages().size();
        InstallProxyList({Record("stale", 1, "1.1.1.1", true, true, true, 1)});
        std::filesystem::remove(dir_.File("PROXY.DAT.bad"));
        WriteDat(c.bytes);
        EXPECT_EQ(LoadProxyList(), ListLoad::Failed);
        EXPECT_TRUE(CopyProxyList().empty());
        EXPECT_FALSE(std::filesystem::exists(dir_.File("PROXY.DAT")));
        std::string kept = ReadFileText(dir_.File("PROXY.DAT.bad"));
        EXPECT_EQ(Bytes(kept.begin(), kept.end()), c.bytes);
        std::vector<RecordedMessage> shown = messages_.Messages();
        shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(shownBefore));
        ASSERT_EQ(shown.size(), c.corruptMessage ? 2u : 1u);
        if (c.corruptMessage) {
            EXPECT_EQ(shown[0].caption, "Tessel");
            EXPECT_EQ(shown[0].text.rfind("File corrupt: PROXY.DAT\n\nWinsock error: ", 0), 0u);
        }
        EXPECT_EQ(shown.back().caption, "Quillon");
        EXPECT_EQ(shown.back().icon, MessageIcon::Warning);
        EXPECT_EQ(shown.back().text, dir_.File("PROXY.DAT") + " cannot be read; its bytes are kept in " +
                                         dir_.File("PROXY.DAT.bad") + ".");
        // The save at shutdown then writes a valid empty file, and the bad bytes survive.
        ASSERT_TRUE(SaveProxyList());
        EXPECT_EQ(ReadDat(), Header(2, 0));
        EXPECT_TRUE(std::filesystem::exists(dir_.File("PROXY.DAT.bad")));
    }
}

// A kept file is never written over: each unreadable list gets the next free number.
TEST_F(ProxyFileTest, EveryUnreadableListIsKeptUnderANameOfItsOwn) {
    const std::vector<std::string> names = {"PROXY.DAT.bad", "PROXY.DAT.bad.1", "PROXY.DAT.bad.2"};
    for (const std::string& name : names) {
        WriteFileText(dir_.File("PROXY.DAT"), "not a list, kept as " + name);
        EXPECT_EQ(LoadProxyList(), ListLoad::Failed);
        EXPECT_EQ(messages_.Texts().back(),
                  dir_.File("PROXY.DAT") + " cannot be read; its bytes are kept in " + dir_.File(name) + ".");
        ASSERT_TRUE(SaveProxyList());
    }
    for (const std::string& name : names) {
        EXPECT_EQ(ReadFileText(dir_.File(name)), "not a list, kept as " + name);
    }
}

TEST_F(ProxyFileTest, UnreadableListThatCannotBeKeptIsNeverSavedOver) {
    WriteFileText(dir_.File("PROXY.DAT.bad"), "");
    for (int n = 1; n < kMostKeptFiles; ++n) {
        WriteFileText(dir_.File("PROXY.DAT.bad." + std::to_string(n)), "");
    }
    WriteFileText(dir_.File("PROXY.DAT"), "QVTL");  // cut short
    EXPECT_EQ(LoadProxyList(), ListLoad::Failed);
    ASSERT_EQ(messages_.Messages().size(), 1u);
    EXPECT_EQ(messages_.Messages()[0].icon, MessageIcon::Error);
    EXPECT_EQ(messages_.Texts()[0], dir_.File("PROXY.DAT") + " cannot be read, nor moved aside (" +
                                        std::strerror(EEXIST) + "); it will not be overwritten in this run.");
    EXPECT_FALSE(SaveProxyList());
    EXPECT_EQ(messages_.Texts().back(), "Error writing: PROXY.DAT");
    EXPECT_EQ(ReadFileText(dir_.File("PROXY.DAT")), "QVTL");
}

// The same through a real run of tessel: started beside a PROXY.DAT it cannot read, it says so,
// and stopping it leaves that PROXY.DAT as it was.
TEST(ProxyFileRunTest, TesselLeavesAnUnreadableListInPlaceAtShutdown) {
    TempDir folder;
    TempDir config;
    std::filesystem::create_directories(config.File("Varnholt"));
    WriteFileText(config.File("Varnholt/Quillon.conf"),
                  "[Options]\nStartupCheck=0\nPortNo=" + std::to_string(FreePort()) + "\n");
    // A folder stands for a file that opens but cannot be read, whoever runs the test.
    std::filesystem::create_directory(folder.File("PROXY.DAT"));
    WriteFileText(folder.File("PROXY.DAT/inside"), "kept");

    ChildProcess tessel(
        {{BuiltProgram("tessel"), "--headless"}, {{"XDG_CONFIG_HOME", config.path()}}, {}, folder.path()});
    ASSERT_TRUE(tessel.WaitForOutput("Accepting browser connections", std::chrono::seconds(20)))
        << tessel.Stderr();
    ASSERT_TRUE(tessel.Signal(SIGTERM));
    // The save that was refused is a failure: the exit code says so.
    ASSERT_EQ(tessel.WaitForExit(std::chrono::seconds(10)), 1) << tessel.Stderr();
    const std::string errors = tessel.Stderr();
    EXPECT_NE(errors.find("/PROXY.DAT cannot be read (" + std::string(std::strerror(EISDIR)) +
                          "); it will not be overwritten in this run.\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Quillon: Error reading PROXY.DAT !\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Quillon: Error writing: PROXY.DAT\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("PROXY.DAT")));
    EXPECT_EQ(ReadFileText(folder.File("PROXY.DAT/inside")), "kept");
    // Nothing else is left behind but the lock that keeps a second tessel out of the folder.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".tessel.lock", "PROXY.DAT"}));
}

TEST_F(ProxyFileTest, FailedSaveKeepsTheOldFileWhole) {
    Bytes old = Header(2, 0);
    WriteDat(old);
    InstallProxyList({Record("new", 1, "1.1.1.1", true, true, true, 1)});
    // A folder the program cannot create files in: the temporary file fails, PROXY.DAT stays.
    chmod(dir_.path().c_str(), 0555);
    bool saved = SaveProxyList();
    chmod(dir_.path().c_str(), 0755);
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadDat(), old);
    ASSERT_EQ(messages_.Messages().size(), 1u);
    EXPECT_EQ(messages_.Messages()[0].text, "Error writing: PROXY.DAT");
    EXPECT_EQ(messages_.Messages()[0].caption, "Quillon");
}

// A disk that fills up in the middle of the save, for anyone who runs the test: the file-size limit
// cuts the write short, and the next write fails.
TEST_F(ProxyFileTest, ShortWriteFailsTheSaveAndKeepsTheOldFile) {
    const Bytes old = Header(2, 0);
    WriteDat(old);
    InstallProxyList(
        {Record("a", 1, "1.1.1.1", true, true, true, 1), Record("b", 2, "2.2.2.2", true, true, true, 2)});
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = kProxyFileHeaderBytes + kProxyFileRecordBytes;  // the list needs one record more
    auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = SaveProxyList();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Error writing: PROXY.DAT"});
    EXPECT_EQ(ReadDat(), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(ProxyFileTest, SaveThatCannotWriteReportsAndLeavesNoTemporaryFile) {
    // PROXY.DAT is a folder: the rename over it fails whoever runs the test.
    std::filesystem::create_directory(dir_.File("PROXY.DAT"));
    InstallProxyList({Record("new", 1, "1.1.1.1", true, true, true, 1)});
    EXPECT_FALSE(SaveProxyList());
    ASSERT_EQ(messages_.Texts(), std::vector<std::string>{"Error writing: PROXY.DAT"});
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename(), "PROXY.DAT");
    }
}

}  // namespace
