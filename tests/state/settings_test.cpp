// Settings against the real QSettings store in the test program's own XDG_CONFIG_HOME.
#include "state/settings.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

std::string StorePath() {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnholt/Quillon.conf";
}

class SettingsTest : public testing::Test {
protected:
    void SetUp() override { Wipe(); }
    void TearDown() override { Wipe(); }
    static void Wipe() {
        QSettings store("Varnholt", "Quillon");
        store.clear();
        store.sync();
    }
    static QVariant Stored(const char* key) {
        QSettings store("Varnholt", "Quillon");
        return store.value(QString("Options/") + key);
    }
    static void Store(const char* key, const QVariant& value) {
        QSettings store("Varnholt", "Quillon");
        store.setValue(QString("Options/") + key, value);
    }
};

TEST_F(SettingsTest, FirstRunUsesEveryDefaultAndWritesNothing) {
    PortNo = 1;
    ConnectionsLogName.Set("stale");
    LoadSettings();
    EXPECT_EQ(PortNo, 8088);
    EXPECT_EQ(TimeOut, 10);
    EXPECT_EQ(MaxThreads, 16);
    EXPECT_EQ(StartupCheck, 1);
    EXPECT_EQ(StartMinimized, 0);
    EXPECT_EQ(ConnectSelection, 0);
    EXPECT_EQ(ConnectOrder, 1);
    EXPECT_EQ(AutoSort, 1);
    EXPECT_EQ(AnonymityTestVia, 2);
    EXPECT_EQ(TopMostWindow, 0);
    EXPECT_EQ(ConnectionsLog, 0);
    EXPECT_EQ(bDropConnectionTimeout, 0);
    EXPECT_EQ(DropConnectionTimeout, 10);
    EXPECT_EQ(ConnectionsLogName.Get(), "proxy_conn.log");
    EXPECT_EQ(OverrideHost, 0);
    EXPECT_EQ(OverrideIP, 0);
    EXPECT_EQ(OverrideLocalHost.Get(), "");
    EXPECT_EQ(OverrideLocalIP.Get(), "");
    EXPECT_EQ(AnonTextURL.Get(), kDefaultAnonTextURL);
    EXPECT_EQ(AnonTestSignature.Get(), kDefaultAnonTestSignature);
    EXPECT_EQ(LocalAnonPort, 8081);
    EXPECT_EQ(AllowRemoteClients, 0);
    EXPECT_EQ(RelayConnectTimeOut, 5);
    EXPECT_EQ(RelayTries, 3);
    EXPECT_EQ(FirstByteTimeOut, 15);
    EXPECT_EQ(DemoteAfterFailures, 3);
    EXPECT_EQ(RecheckMinutes, 10);
    EXPECT_EQ(UseAsSystemProxy, 0);
    EXPECT_EQ(Notifications, 1);
    EXPECT_EQ(AutoUpdateList, 0);
    EXPECT_EQ(SourcesRefreshHours, 6);
    EXPECT_TRUE(ListSources().empty());
    EXPECT_FALSE(std::filesystem::exists(StorePath()));
}

TEST_F(SettingsTest, StoredValuesAreUsedUnchangedOutsideTheirRanges) {
    RecordedMessages messages;
    Store("PortNo", 80);
    Store("LocalAnonPort", 80);
    Store("TimeOut", 1);
    Store("OverrideLocalHost", "my-box");
    Store("AnonTextURL", "HTTP://echo.example/");
    LoadSettings();
    EXPECT_EQ(PortNo, 80);
    EXPECT_EQ(LocalAnonPort, 80);
    EXPECT_EQ(TimeOut, 1);
    EXPECT_EQ(OverrideLocalHost.Get(), "my-box");
    EXPECT_EQ(AnonTextURL.Get(), "HTTP://echo.example/");
    EXPECT_TRUE(messages.Texts().empty());
}

// A value that is not a whole number, or one that cannot work, is used as its default, and the
// user is told which value was replaced and where to mend it. The store keeps what it holds.
TEST_F(SettingsTest, UnusableValuesReadAsTheirDefaultsAndAreReported) {
    struct Case {
        const char* key;
        std::atomic<int32_t>& variable;
        const char* stored;
        int used;
        const char* why;  // nullptr: used as stored, nothing said
    };
    const Case cases[] = {
        {"PortNo", PortNo, "abc", 8088, "is not a whole number"},
        {"PortNo", PortNo, "8090x", 8088, "is not a whole number"},
        {"PortNo", PortNo, "0", 8088, "is below 1"},
        {"PortNo", PortNo, "65536", 8088, "is above 65535"},
        {"PortNo", PortNo, "65535", 65535, nullptr},
        {"PortNo", PortNo, "1", 1, nullptr},
        {"LocalAnonPort", LocalAnonPort, "-1", 8081, "is below 1"},
        {"LocalAnonPort", LocalAnonPort, "4294967376", 8081, "is above 65535"},  // 80 in its low 32 bits
        {"LocalAnonPort", LocalAnonPort, "", 8081, "is not a whole number"},
        {"TimeOut", TimeOut, "-5", 10, "is below 1"},
        {"TimeOut", TimeOut, "0", 10, "is below 1"},
        {"TimeOut", TimeOut, "1", 1, nullptr},
        {"TimeOut", TimeOut, "2147483648", 10, "is above 2147483647"},
        {"TimeOut", TimeOut, "99999999999999999999", 10, "is not a whole number"},
        {"DropConnectionTimeout", DropConnectionTimeout, "0", 10, "is below 1"},
        {"DropConnectionTimeout", DropConnectionTimeout, "2.5", 10, "is not a whole number"},
        {"MaxThreads", MaxThreads, "lots", 16, "is not a whole number"},
        {"MaxThreads", MaxThreads, "-3", -3, nullptr},
        {"MaxThreads", MaxThreads, "-2147483649", 16, "is below -2147483648"},
        {"ConnectOrder", ConnectOrder, "9", 9, nullptr},
        {"AutoSort", AutoSort, "true", 1, "is not a whole number"},
        {"AnonymityTestVia", AnonymityTestVia, "x", 2, "is not a whole number"},
        {"RelayConnectTimeOut", RelayConnectTimeOut, "0", 5, "is below 1"},
        {"RelayConnectTimeOut", RelayConnectTimeOut, "90", 90, nullptr},
        {"RelayTries", RelayTries, "0", 3, "is below 1"},
        {"RelayTries", RelayTries, "1", 1, nullptr},
        {"RelayTries", RelayTries, "10", 10, nullptr},
        {"RelayTries", RelayTries, "11", 3, "is above 10"},
        {"FirstByteTimeOut", FirstByteTimeOut, "-1", 15, "is below 1"},
        {"DemoteAfterFailures", DemoteAfterFailures, "0", 0, nullptr},
        {"DemoteAfterFailures", DemoteAfterFailures, "-1", 3, "is below 0"},
        {"RecheckMinutes", RecheckMinutes, "0", 0, nullptr},
        {"RecheckMinutes", RecheckMinutes, "often", 10, "is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        Wipe();
        Store(c.key, QString(c.stored));
        const std::string storeBefore = ReadFileText(StorePath());
        c.variable = 12345;
        RecordedMessages messages;
        LoadSettings();

        EXPECT_EQ(c.variable, c.used);
        EXPECT_EQ(ReadFileText(StorePath()), storeBefore) << "nothing is written back";
        if (c.why == nullptr) {
            EXPECT_TRUE(messages.Texts().empty());
            continue;
        }
        ASSERT_EQ(messages.Messages().size(), 1u);
        const RecordedMessage shown = messages.Messages()[0];
        EXPECT_EQ(shown.caption, "Quillon");
        EXPECT_EQ(shown.icon, MessageIcon::Warning);
        EXPECT_EQ(shown.text, std::string(c.key) + "=" + c.stored + " " + c.why + "; " +
                                  std::to_string(c.used) + " is used instead. Correct it in " + StorePath() +
                                  ", group [Options].");
    }
}

// Each correction is said once, and only the broken values are replaced.
TEST_F(SettingsTest, SeveralUnusableValuesAreEachReportedOnce) {
    Store("PortNo", "abc");
    Store("TimeOut", "-5");
    Store("MaxThreads", "4");
    RecordedMessages messages;
    LoadSettings();
    EXPECT_EQ(PortNo, 8088);
    EXPECT_EQ(TimeOut, 10);
    EXPECT_EQ(MaxThreads, 4);
    std::vector<std::string> texts = messages.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("PortNo=abc ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("TimeOut=-5 ", 0), 0u) << texts[1];
}

TEST_F(SettingsTest, AnonymityModeAboveTwoIsUsedAsTwoButStaysInTheStore) {
    struct Case {
        int stored;
        int used;
    };
    for (Case c : {Case{7, 2}, Case{3, 2}, Case{1, 1}, Case{-4, -4}}) {
        Store("AnonymityTestVia", c.stored);
        LoadSettings();
        EXPECT_EQ(AnonymityTestVia, c.used) << "stored " << c.stored;
        EXPECT_EQ(Stored("AnonymityTestVia").toInt(), c.stored);
    }
    // Confirming the options writes the corrected value.
    Store("AnonymityTestVia", 7);
    LoadSettings();
    WriteGeneralSettings();
    EXPECT_EQ(Stored("AnonymityTestVia").toInt(), 2);
}

TEST_F(SettingsTest, GroupsAreWrittenWholeAndReadBack) {
    LoadSettings();
    PortNo = 9000;
    ConnectOrder = 2;
    AnonTestSignature.Set("marker");
    WriteGeneralSettings();
    ConnectionsLogName.Set("logs/conn.log");
    bDropConnectionTimeout = 1;
    OverrideLocalIP.Set("10.0.0.9");
    AllowRemoteClients = 1;
    RelayTries = 7;
    RecheckMinutes = 0;
    WriteAdvancedSettings();
    TopMostWindow = 1;
    WriteTopMostWindow();
    UseAsSystemProxy = 1;
    WriteUseAsSystemProxy();

    QSettings store("Varnholt", "Quillon");
    store.beginGroup("Options");
    const QStringList general = {"PortNo",           "TimeOut",          "MaxThreads",        "StartupCheck",
                                 "StartMinimized",   "ConnectSelection", "ConnectOrder",      "AutoSort",
                                 "AnonymityTestVia", "AnonTextURL",      "AnonTestSignature", "LocalAnonPort",
                                 "Notifications",    "AutoUpdateList"};
    const QStringList advanced = {"ConnectionsLogName",    "ConnectionsLog",    "bDropConnectionTimeout",
                                  "DropConnectionTimeout", "OverrideLocalHost", "OverrideLocalIP",
                                  "OverrideHost",          "OverrideIP",        "AllowRemoteClients",
                                  "RelayConnectTimeOut",   "RelayTries",        "FirstByteTimeOut",
                                  "DemoteAfterFailures",   "RecheckMinutes"};
    QStringList keys = store.childKeys();
    EXPECT_EQ(keys.size(), general.size() + advanced.size() + 2);
    for (const QString& key : general + advanced + QStringList{"TopMostWindow", "UseAsSystemProxy"}) {
        EXPECT_TRUE(keys.contains(key)) << key.toStdString();
    }
    store.endGroup();

    PortNo = 1;
    ConnectOrder = 0;
    AnonTestSignature.Set("");
    LoadSettings();
    EXPECT_EQ(PortNo, 9000);
    EXPECT_EQ(ConnectOrder, 2);
    EXPECT_EQ(AnonTestSignature.Get(), "marker");
    EXPECT_EQ(ConnectionsLogName.Get(), "logs/conn.log");
    EXPECT_EQ(bDropConnectionTimeout, 1);
    EXPECT_EQ(OverrideLocalIP.Get(), "10.0.0.9");
    EXPECT_EQ(AllowRemoteClients, 1);
    EXPECT_EQ(RelayTries, 7);
    EXPECT_EQ(RecheckMinutes, 0);
    EXPECT_EQ(TopMostWindow, 1);
    EXPECT_EQ(UseAsSystemProxy, 1);
    EXPECT_TRUE(std::filesystem::exists(StorePath()));
}

TEST_F(SettingsTest, SourcesAreReadBackInOrderAndTheirHoursAreKeptInRange) {
    SetListSources({"https://lists.example/a.txt", "http://lists.example/b,c.txt"});
    AutoUpdateList = 1;
    WriteListSources();
    SetListSources({});
    AutoUpdateList = 0;
    for (const auto& [stored, used] : {std::pair{"0", 1}, {"-5", 1}, {"24", 24}, {"169", 168}, {"x", 6}}) {
        Store("SourcesRefreshHours", stored);
        LoadSettings();
        EXPECT_EQ(SourcesRefreshHours, used) << stored;
    }
    EXPECT_EQ(ListSources(),
              (std::vector<std::string>{"https://lists.example/a.txt", "http://lists.example/b,c.txt"}));
    EXPECT_EQ(AutoUpdateList, 1);
}

TEST_F(SettingsTest, AGroupOfItsOwnKeepsEveryValueAsItWasAndLeavesTheOptionsAlone) {
    Store("PortNo", 9000);
    // Values as the desktop's tools print them: quotes, commas, brackets, spaces, an empty one.
    const std::map<std::string, std::string> values = {
        {"GnomeMode", "'manual'"},
        {"Hosts", "['localhost', '127.0.0.0/8', '::1']"},
        {"KdeHttpProxy", "http://proxy.lan 3128"},
        {"Empty", ""},
        {"Owner", "4242"},
    };
    ASSERT_TRUE(WriteStoreGroup("Kept", values));
    EXPECT_EQ(ReadStoreGroup("Kept"), values);

    // Written whole: a key left out is gone; an empty group is no group.
    ASSERT_TRUE(WriteStoreGroup("Kept", {{"Owner", "7"}}));
    EXPECT_EQ(ReadStoreGroup("Kept"), (std::map<std::string, std::string>{{"Owner", "7"}}));
    ASSERT_TRUE(WriteStoreGroup("Kept", {}));
    EXPECT_TRUE(ReadStoreGroup("Kept").empty());
    EXPECT_FALSE(QSettings("Varnholt", "Quillon").childGroups().contains("Kept"));
    EXPECT_EQ(Stored("PortNo").toInt(), 9000);
}

TEST(SharedTextTest, ReadersAlwaysSeeAWholeValue) {
    SharedText text("a");
    const std::string longValue(4096, 'x');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            text.Set(i % 2 ? longValue : "a");
        }
        done = true;
    });
    while (!done) {
        std::string seen = text.Get();
        ASSERT_TRUE(seen == "a" || seen == longValue);
    }
    writer.join();
}

}  // namespace
