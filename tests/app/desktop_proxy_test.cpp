// The desktop's own proxy settings against the real tools: gsettings on its keyfile back end and
// kioslaverc (through kwriteconfig5 and written directly), all in a temporary XDG_CONFIG_HOME. In
// this process: on, a new port, off, the user's newer choice, a crashed run's values, no desktop
// at all, KDE's reload signal on a private bus. As processes: every face gives the values back
// when it ends, a start after a crash puts them back, and a run that still owns them keeps them.
#include "app/desktop_proxy.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/kconfig_text.h"
#include "state/settings.h"
#include "support/child_process.h"
#include "support/net_helpers.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"
#include "support/tessel_run.h"

namespace {

using namespace std::chrono_literals;

std::string Tool(const char* name) {
    return QStandardPaths::findExecutable(name).toStdString();
}

std::string TestConfigHome() {
    return std::getenv("XDG_CONFIG_HOME");
}

// gsettings as the user's desktop would run it, on the settings of `configHome`.
std::string Gsettings(const QStringList& arguments, const std::string& configHome = TestConfigHome()) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome));
    process.setProcessEnvironment(environment);
    process.start("gsettings", arguments);
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed().toStdString();
}

// Every key of the proxy schemas, by "schema key".
using GnomeValues = std::map<std::string, std::string>;
GnomeValues Gnome(const std::string& configHome = TestConfigHome()) {
    GnomeValues values;
    const QString listing =
        QString::fromStdString(Gsettings({"list-recursively", "org.gnome.system.proxy"}, configHome));
    for (const QString& line : listing.split('\n')) {
        const qsizetype key = line.indexOf(' ');
        const qsizetype value = line.indexOf(' ', key + 1);
        values[line.left(value).toStdString()] = line.mid(value + 1).toStdString();
    }
    return values;
}

// A user who set up a proxy configuration script, some exceptions and a SOCKS host in GNOME, and
// automatic detection in KDE.
void SetUsersValues(const std::string& configHome = TestConfigHome()) {
    for (const QStringList& set : {
             QStringList{"org.gnome.system.proxy", "mode", "'auto'"},
             QStringList{"org.gnome.system.proxy", "autoconfig-url", "'http://wpad.corp/proxy.pac'"},
             QStringList{"org.gnome.system.proxy", "ignore-hosts", "['localhost', '*.corp']"},
             QStringList{"org.gnome.system.proxy.http", "host", "'proxy.corp'"},
             QStringList{"org.gnome.system.proxy.http", "port", "3128"},
             QStringList{"org.gnome.system.proxy.socks", "host", "'socks.corp'"},
         }) {
        Gsettings(QStringList{"set"} + set, configHome);
    }
}

// The proxy group as KDE keeps it, sorted: what kwriteconfig writes comes out the same as a
// direct write.
constexpr const char* kUsersKioslaverc =
    "[General]\n"
    "foo=bar\n"
    "\n"
    "[Proxy Settings]\n"
    "NoProxyFor=localhost,*.corp\n"
    "ProxyType=3\n"
    "httpProxy=http://proxy.corp 3128\n";

std::string KioslavercPointingAt(int port) {
    const std::string proxy = "http://127.0.0.1 " + std::to_string(port);
    return "[General]\n"
           "foo=bar\n"
           "\n"
           "[Proxy Settings]\n"
           "NoProxyFor=localhost,*.corp\n"
           "ProxyType=1\n"
           "httpProxy=" +
           proxy +
           "\n"
           "httpsProxy=" +
           proxy + "\n";
}

// The user's GNOME values with the five that the switch changes pointing at `port`.
GnomeValues GnomePointingAt(GnomeValues values, int port) {
    values["org.gnome.system.proxy mode"] = "'manual'";
    values["org.gnome.system.proxy.http host"] = "'127.0.0.1'";
    values["org.gnome.system.proxy.http port"] = std::to_string(port);
    values["org.gnome.system.proxy.https host"] = "'127.0.0.1'";
    values["org.gnome.system.proxy.https port"] = std::to_string(port);
    return values;
}

std::string Kioslaverc(const std::string& configHome = TestConfigHome()) {
    return ReadFileText(configHome + "/kioslaverc");
}

bool Kept() {
    return QSettings("Varnholt", "Quillon").childGroups().contains("DesktopProxyBefore");
}

std::string StoredSwitch() {
    return QSettings("Varnholt", "Quillon").value("Options/UseAsSystemProxy").toString().toStdString();
}

DesktopTools TestTools(bool kwriteconfig) {
    DesktopTools tools;
    tools.gsettings = Tool("gsettings");
    if (kwriteconfig) {
        tools.kwriteconfig = Tool("kwriteconfig5");
    }
    tools.kioslaverc = TestConfigHome() + "/kioslaverc";
    tools.busSender = Tool("dbus-send");
    return tools;
}

// The environment a test changes, as it was.
class SavedEnvironment {
public:
    explicit SavedEnvironment(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    ~SavedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class DesktopProxyTest : public testing::Test {
protected:
    void SetUp() override {
        // No test speaks to the bus of whoever runs it.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("XDG_RUNTIME_DIR");
        Wipe();
        ReplaceDesktopTools(TestTools(true));
        PortNo = 15001;
        SetUsersValues();
        WriteFileText(TestConfigHome() + "/kioslaverc", kUsersKioslaverc);
        usersGnome_ = Gnome();
    }
    void TearDown() override {
        ReplaceDesktopTools(std::nullopt);
        Wipe();
    }
    static void Wipe() {
        UseAsSystemProxy = 0;
        QSettings store("Varnholt", "Quillon");
        store.clear();
        store.sync();
        std::filesystem::remove_all(TestConfigHome() + "/glib-2.0");
        std::filesystem::remove(TestConfigHome() + "/kioslaverc");
    }

    SavedEnvironment environment_{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND"};
    GnomeValues usersGnome_;
};

TEST_F(DesktopProxyTest, OnPointsTheDesktopAtTheRelayANewPortFollowsAndOffGivesTheUsersValuesBack) {
    for (bool kwriteconfig : {true, false}) {
        SCOPED_TRACE(kwriteconfig ? "KDE through kwriteconfig5" : "kioslaverc written directly");
        ReplaceDesktopTools(TestTools(kwriteconfig));

        DesktopSwitch result = SwitchDesktopProxy(true);
        EXPECT_TRUE(result.on);
        EXPECT_EQ(result.problem, "");
        EXPECT_EQ(Gnome(), GnomePointingAt(usersGnome_, 15001));
        EXPECT_EQ(Kioslaverc(), KioslavercPointingAt(15001));
        EXPECT_EQ(UseAsSystemProxy, 1);
        EXPECT_EQ(StoredSwitch(), "1");
        EXPECT_TRUE(Kept());

        // On again at a new port: the desktop follows, and the values kept stay the user's.
        PortNo = 15002;
        result = SwitchDesktopProxy(true);
        EXPECT_TRUE(result.on);
        EXPECT_EQ(Gnome(), GnomePointingAt(usersGnome_, 15002));
        EXPECT_EQ(Kioslaverc(), KioslavercPointingAt(15002));

        result = SwitchDesktopProxy(false);
        EXPECT_FALSE(result.on);
        EXPECT_EQ(result.problem, "");
        EXPECT_EQ(Gnome(), usersGnome_);
        // httpsProxy, absent before, is absent again.
        EXPECT_EQ(Kioslaverc(), kUsersKioslaverc);
        EXPECT_EQ(StoredSwitch(), "0");
        EXPECT_FALSE(Kept());
        PortNo = 15001;
    }
}

TEST_F(DesktopProxyTest, WhatTheUserChoseMeanwhileStays) {
    ASSERT_TRUE(SwitchDesktopProxy(true).on);
    Gsettings({"set", "org.gnome.system.proxy", "mode", "'none'"});
    const std::string usersKde =
        WithKConfigValue(Kioslaverc(), "Proxy Settings", "httpProxy", std::string("http://other.corp 8080"));
    WriteFileText(TestConfigHome() + "/kioslaverc", usersKde);
    const GnomeValues usersGnome = Gnome();

    EXPECT_EQ(SwitchDesktopProxy(false).problem, "");
    EXPECT_EQ(Gnome(), usersGnome);
    EXPECT_EQ(Kioslaverc(), usersKde);
    EXPECT_FALSE(Kept());
}

TEST_F(DesktopProxyTest, AStartPutsBackWhatACrashedRunKeptThenPointsTheDesktopWhenTheSwitchIsOn) {
    // A pid that no process has any more: the run that kept the values.
    ChildProcess ended({{"/bin/true"}, {}, {}, ""});
    ASSERT_EQ(ended.WaitForExit(10s), 0);
    for (int switchOn : {0, 1}) {
        SCOPED_TRACE(switchOn ? "switch on" : "switch off");
        ASSERT_TRUE(SwitchDesktopProxy(true).on);
        QSettings("Varnholt", "Quillon").setValue("DesktopProxyBefore/Owner", ended.pid());
        UseAsSystemProxy = switchOn;
        PortNo = 15003;

        RecordedMessages messages;
        StartDesktopProxy();
        EXPECT_TRUE(messages.Texts().empty());
        if (switchOn) {
            EXPECT_EQ(Gnome(), GnomePointingAt(usersGnome_, 15003));
            // The values kept again are the user's, not the crashed run's.
            EndDesktopProxy();
        }
        EXPECT_EQ(Gnome(), usersGnome_);
        EXPECT_EQ(Kioslaverc(), kUsersKioslaverc);
        EXPECT_FALSE(Kept());
        PortNo = 15001;
    }
}

TEST_F(DesktopProxyTest, WithoutADesktopTheSwitchStaysOffAndSaysWhy) {
    DesktopTools none;
    none.kioslaverc = TestConfigHome() + "/kde/kioslaverc";
    ReplaceDesktopTools(none);
    ProxyDesktops desktops = FindProxyDesktops();
    EXPECT_FALSE(desktops.gnome || desktops.kde);
    EXPECT_EQ(desktops.whyNone,
              "No desktop proxy settings were found: for GNOME's, gsettings is not installed; for KDE's, "
              "neither kwriteconfig nor " +
                  none.kioslaverc + " is there.");
    const DesktopSwitch result = SwitchDesktopProxy(true);
    EXPECT_FALSE(result.on);
    EXPECT_EQ(result.problem, desktops.whyNone);
    EXPECT_EQ(UseAsSystemProxy, 0);
    EXPECT_FALSE(Kept());
    EXPECT_EQ(Gnome(), usersGnome_);

    // gsettings that keeps nothing is no GNOME desktop; a kioslaverc of its own makes a KDE one.
    none.gsettings = TestTools(false).gsettings;
    ReplaceDesktopTools(none);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    desktops = FindProxyDesktops();
    EXPECT_FALSE(desktops.gnome || desktops.kde);
    EXPECT_NE(desktops.whyNone.find("GSettings keeps nothing here (its memory back end)"), std::string::npos)
        << desktops.whyNone;
    std::filesystem::create_directories(TestConfigHome() + "/kde");
    WriteFileText(none.kioslaverc, "");
    desktops = FindProxyDesktops();
    EXPECT_TRUE(desktops.kde);
    EXPECT_EQ(desktops.whyNone, "");
}

TEST_F(DesktopProxyTest, KdeProgramsAreToldToReadTheirSettingsAgain) {
    ChildProcess bus({{Tool("dbus-daemon"), "--session", "--nofork", "--print-address=1"}, {}, {}, ""});
    ASSERT_TRUE(bus.WaitForOutput("unix:", 10s)) << bus.Stderr();
    const std::string address = bus.Stdout().substr(0, bus.Stdout().find('\n'));
    ChildProcess monitor({{Tool("dbus-monitor"), "--address", address}, {}, {}, ""});
    // It has become a monitor once it lost its own name.
    ASSERT_TRUE(monitor.WaitForOutput("member=NameLost", 10s)) << monitor.Stderr();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    for (const char* sender : {"dbus-send", "gdbus"}) {
        SCOPED_TRACE(sender);
        DesktopTools tools = TestTools(false);
        tools.busSender = Tool(sender);
        ReplaceDesktopTools(tools);
        const std::size_t seen = monitor.Stdout().size();
        ASSERT_TRUE(SwitchDesktopProxy(true).on);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return monitor.Stdout().find(
                           "path=/KIO/Scheduler; interface=org.kde.KIO.Scheduler; "
                           "member=reparseSlaveConfiguration",
                           seen) != std::string::npos;
            },
            10s))
            << monitor.Stdout();
        SwitchDesktopProxy(false);
    }
}

// tessel itself, as the user runs it: its settings in a folder of the test's, its tools from PATH
// (gsettings and kwriteconfig5).
class DesktopProxyProcessTest : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("XDG_RUNTIME_DIR");
        SetUsersValues(config_.path());
        WriteFileText(config_.File("kioslaverc"), kUsersKioslaverc);
        usersGnome_ = Gnome(config_.path());
    }

    TesselOptions Run(bool headless, bool switchOn) {
        return {.settings = {{"UseAsSystemProxy", switchOn ? "1" : "0"}},
                .waitUntilAccepting = headless,
                .headless = headless,
                .configHome = config_.path()};
    }
    static void WaitUntilListening(TesselRun& run) {
        ASSERT_TRUE(run.WaitUntilListening(20s)) << run.process().Stderr();
    }
    void ExpectPointingAt(int port) {
        EXPECT_EQ(Gnome(config_.path()), GnomePointingAt(usersGnome_, port));
        EXPECT_EQ(Kioslaverc(config_.path()), KioslavercPointingAt(port));
    }
    void ExpectUsersValues() {
        EXPECT_EQ(Gnome(config_.path()), usersGnome_);
        EXPECT_EQ(Kioslaverc(config_.path()), kUsersKioslaverc);
        EXPECT_EQ(ReadFileText(config_.File("Varnholt/Quillon.conf")).find("DesktopProxyBefore"),
                  std::string::npos);
    }

    SavedEnvironment environment_{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    TempDir config_;
    GnomeValues usersGnome_;
};

TEST_F(DesktopProxyProcessTest, EveryFaceGivesTheUsersValuesBackWhenItEnds) {
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "terminal" : "desktop");
        TesselRun run(Run(headless, true));
        WaitUntilListening(run);
        ExpectPointingAt(run.port());
        EXPECT_EQ(run.Stop(20s), 0) << run.process().Stderr();
        ExpectUsersValues();
    }
}

TEST_F(DesktopProxyProcessTest, AStartAfterACrashPutsTheUsersValuesBackFirst) {
    for (bool switchOn : {false, true}) {
        SCOPED_TRACE(switchOn ? "switch still on" : "switch off since");
        {
            TesselRun crashed(Run(false, true));
            WaitUntilListening(crashed);
            ASSERT_TRUE(crashed.process().Signal(SIGKILL));
            ASSERT_TRUE(crashed.process().WaitForExit(20s));
            ExpectPointingAt(crashed.port());
        }
        TesselRun next(Run(false, switchOn));
        WaitUntilListening(next);
        if (switchOn) {
            ExpectPointingAt(next.port());
        } else {
            ExpectUsersValues();
        }
        EXPECT_EQ(next.Stop(20s), 0) << next.process().Stderr();
        ExpectUsersValues();
    }
}

TEST_F(DesktopProxyProcessTest, ARunThatStillRunsKeepsTheDesktopPointedAtItself) {
    TesselRun owner(Run(true, true));
    ExpectPointingAt(owner.port());
    {
        TesselRun other(Run(true, false));
        ExpectPointingAt(owner.port());
        EXPECT_EQ(other.Stop(20s), 0) << other.process().Stderr();
    }
    ExpectPointingAt(owner.port());
    EXPECT_EQ(owner.Stop(20s), 0) << owner.process().Stderr();
    ExpectUsersValues();
}

}  // namespace
