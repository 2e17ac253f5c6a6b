// Settings against the real QSettings store in the test program's own XDG_CONFIG_HOME.
#include "state/settings.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace {

std::string StorePath() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnholt/Quillon.conf"; }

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
    EXPECT_FALSE(std::filesystem::exists(StorePath()));
}

TEST_F(SettingsTest, StoredValuesAreUsedUnchangedOutsideTheirRanges) {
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
    WriteAdvancedSettings();
    TopMostWindow = 1;
    WriteTopMostWindow();

    QSettings store("Varnholt", "Quillon");
    store.beginGroup("Options");
    const QStringList general = {"PortNo",     "TimeOut",      "MaxThreads",       "StartupCheck",
                                 "StartMinimized", "ConnectSelection", "ConnectOrder", "AutoSort",
                                 "AnonymityTestVia", "AnonTextURL", "AnonTestSignature", "LocalAnonPort"};
    const QStringList advanced = {"ConnectionsLogName",    "ConnectionsLog",    "bDropConnectionTimeout",
                                  "DropConnectionTimeout", "OverrideLocalHost", "OverrideLocalIP",
                                  "OverrideHost",          "OverrideIP",        "AllowRemoteClients"};
    QStringList keys = store.childKeys();
    EXPECT_EQ(keys.size(), general.size() + advanced.size() + 1);
    for (const QString& key : general + advanced + QStringList{"TopMostWindow"}) {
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
    EXPECT_EQ(TopMostWindow, 1);
    EXPECT_TRUE(std::filesystem::exists(StorePath()));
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
