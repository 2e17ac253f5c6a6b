// The options dialog driven through its real widgets: the field checks and the two cross-checks,
// which pages OK applies, Cancel, the relay's listener following a new port and the remote-clients
// box, the Advanced page's enabling rules, the identity filled in without holding the dialog, F1
// and the list-page flag; the General page's desktop boxes against the real autostart folder and
// gsettings (keyfile back end) of the test's XDG_CONFIG_HOME.
#include "shell/options_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/autostart.h"
#include "app/desktop_proxy.h"
#include "checking/local_identity.h"
#include "gui_app.h"
#include "modal_watch.h"
#include "net/socket.h"
#include "relay/listener.h"
#include "relay_ports.h"
#include "shell/desktop_switch.h"
#include "shell/home_page.h"
#include "shell/identity_lookup.h"
#include "shell/shell_messages.h"
#include "shell/url_opener.h"
#include "state/flags.h"
#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Tab indices, passed to ShowPage and compared with the tab widget's currentIndex; no test here
// switches to index 1.
enum Page { kGeneral = 0, kAdvanced = 2 };

// One message box as BoxAnswerer saw it: its window title, its text and its icon. The tests
// compare these with the captions and texts they expect.
struct Box {
    std::string caption;
    std::string text;
    QMessageBox::Icon icon;
};

// Answers every message box that comes up while it lives, as a user pressing its OK would, and
// keeps what each said.
class BoxAnswerer {
public:
    // Polls every 5 ms for the active modal widget. A box shown with exec() from inside a click
    // runs its own event loop, so the timer still fires there, and clicking Ok ends that loop and
    // lets the click return. The timer stops when the answerer is destroyed.
    BoxAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && box->isVisible()) {
                // Recorded before the click, so boxes() keeps the order the boxes came up in: the
                // first one is what the user saw first.
                boxes_.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer_.start(5);
    }
    // In the order shown; empty when no box came up. Callers test emptiness before reading
    // front().
    const std::vector<Box>& boxes() const { return boxes_; }

private:
    QTimer timer_;
    std::vector<Box> boxes_;
};

// Finds the line edit by its object name, not its label. It returns null when no child has that
// name: Retype asserts against that, and the other callers count on the name existing.
QLineEdit* Field(QWidget& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(name);
}

// Returns the first button, in findChildren order, whose text equals the caption exactly, or null
// when there is none. It serves push buttons and check boxes alike, so captions must be unique
// within the dialog.
QAbstractButton* Button(QWidget& dialog, const QString& caption) {
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (button->text() == caption) {
            return button;
        }
    }
    return nullptr;
}

void Click(QWidget& dialog, const QString& caption) {
    QAbstractButton* button = Button(dialog, caption);
    // A fatal assertion in a void helper returns only from the helper, so a missing button fails
    // the test without clicking anything.
    ASSERT_NE(button, nullptr) << caption.toStdString();
    // A check box takes clicks on its box and its text only, and its layout may stretch it wider
    // than both (a wider page elsewhere in the dialog does): click its box.
    const QPoint at = qobject_cast<QPushButton*>(button) != nullptr
                          ? button->rect().center()
                          : QPoint(button->height() / 2, button->height() / 2);
    // For a check box of height 20 the click lands at (10, 10), inside its indicator square. A
    // push button takes it at its centre.
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

// Replaces what the field holds by typing, as the user would.
void Retype(QWidget& dialog, const char* name, const QString& text) {
    // Clearing by selectAll and Backspace and then typing key by key makes the field's own input
    // limits act on every character. The over-long-text case relies on this, where typed text
    // finds no room left.
    QLineEdit* field = Field(dialog, name);
    ASSERT_NE(field, nullptr) << name;
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// The dialog's first tab widget. Pages are told apart only by their index in it.
QTabWidget* Tabs(QWidget& dialog) {
    return dialog.findChild<QTabWidget*>();
}

// Clicking the tab bar, rather than setting the index, runs whatever the dialog does when the user
// leaves a page. The case that leaves a page with a bad field depends on that.
void ShowPage(QWidget& dialog, int page) {
    QTabBar* bar = Tabs(dialog)->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
}

// The dialog's checks run from this click. Any box they show blocks inside mouseClick until a
// BoxAnswerer or ModalWatch answers it.
void PressOk(QWidget& dialog) {
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

void PressCancel(QWidget& dialog) {
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel),
                      Qt::LeftButton);
}

// A dialog open on the screen, as the main window's Options command shows it.
std::unique_ptr<OptionsDialog> OpenDialog() {
    // Every test builds the dialog afresh, so each one loads the current values of the settings
    // globals.
    auto dialog = std::make_unique<OptionsDialog>();
    dialog->show();
    // Key clicks and focus checks need the window active. EXPECT rather than ASSERT is used
    // because a fatal assertion cannot return from a function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
}

// Reads Options/<key> from the application's QSettings store as text, so numbers compare as
// strings such as "8088". A key that is absent reads as an empty string.
std::string Stored(const char* key) {
    return QSettings("Varnholt", "Quillon").value(QString("Options/") + key).toString().toStdString();
}

// True only when the store holds no key in any group, which is what a refused OK or a Cancel must
// leave behind.
bool NothingStored() {
    return QSettings("Varnholt", "Quillon").allKeys().isEmpty();
}

void WipeStore() {
    QSettings store("Varnholt", "Quillon");
    // sync() after clear() writes the empty store out, so the next QSettings object, here or in
    // the dialog, starts from nothing.
    store.clear();
    store.sync();
}

class OptionsDialogTest : public testing::Test {
protected:
    void SetUp() override {
        // The order matters: the store is wiped before the known values are set, so each test
        // starts with an empty store and the same settings in memory.
        GuiApp();
        WipeStore();
        UseKnownSettings();
    }
    void TearDown() override {
        // A discovery still running would outlive the test that started it.
        EXPECT_TRUE(QTest::qWaitFor([] { return !LocalIdentityPending(); }, 10000));
        // Undoes the route probe address that the identity test sets, so later tests are not
        // affected by it.
        SetRouteProbeAddress(0);
        // A wiped store at the end keeps what an accepted OK wrote from reaching the next test.
        WipeStore();
    }
    static void UseKnownSettings() {
        PortNo = 8088;
        TimeOut = 10;
        MaxThreads = 16;
        StartupCheck = 1;
        StartMinimized = 0;
        ConnectSelection = 0;
        ConnectOrder = 1;
        AutoSort = 1;
        AnonymityTestVia = 0;
        AnonTextURL.Set("http://echo.test/");
        AnonTestSignature.Set("origin");
        LocalAnonPort = 8081;
        ConnectionsLog = 0;
        ConnectionsLogName.Set("proxy_conn.log");
        bDropConnectionTimeout = 0;
        DropConnectionTimeout = 10;
        // Both overridden: the discovery ends at once, asking nothing of the system.
        OverrideHost = 1;
        OverrideLocalHost.Set("desk");
        OverrideIP = 1;
        OverrideLocalIP.Set("10.0.0.7");
        AllowRemoteClients = 0;
        RelayConnectTimeOut = 5;
        RelayTries = 3;
        FirstByteTimeOut = 15;
        DemoteAfterFailures = 3;
        RecheckMinutes = 10;
        UseAsSystemProxy = 0;
        Notifications = 1;
    }
};

// What a refused OK or page change shows: the box, the page in front and the field the user is
// left on.
struct Refused {
    // The message box text expected on refusal.
    std::string text;
    std::string caption;
    QMessageBox::Icon icon;
    // Tab index expected in front after the refusal.
    int page;
    // Object name of the line edit that must hold focus with all its text selected.
    const char* field;
};

Refused FieldCheck(std::string text, int page, const char* field) {
    // A single field's range or number check: a warning box under the application's name, on
    // whichever page holds the field.
    return {std::move(text), "Quillon", QMessageBox::Warning, page, field};
}

// The cross-checks always bring the General page to the front.
Refused InputError(std::string text, const char* field) {
    return {std::move(text), "Input error", QMessageBox::Critical, kGeneral, field};
}

TEST_F(OptionsDialogTest, ChecksOfTheFieldsAndOfTheGeneralPage) {
    // The same text is expected for a wrong scheme, a missing scheme and an empty URL.
    const std::string kUrlRefused = "URL must start with 'http://'";
    const std::string longTail(300, 'x');
    struct Case {
        const char* name;
        std::function<void(QWidget&)> act;  // what the user does before OK
        std::optional<Refused> refused;     // nothing: OK is accepted and the dialog closes
        std::vector<std::pair<const char*, std::string>> stored = {};  // when OK is accepted
        std::function<void()> settings = {};                           // before the dialog opens
        bool pressOk = true;
    };
    const std::vector<Case> cases = {
        {.name = "port below its range",
         .act = [](QWidget& d) { Retype(d, "port", "999"); },
         .refused = FieldCheck("Please enter an integer between 1000 and 16000.", kGeneral, "port")},
        {.name = "text in a number field",
         .act = [](QWidget& d) { Retype(d, "maxThreads", "12a"); },
         .refused = FieldCheck("Please enter an integer.", kGeneral, "maxThreads")},
        {.name = "connect-back port above its range",
         .act = [](QWidget& d) { Retype(d, "anonPort", "64401"); },
         .refused = FieldCheck("Please enter an integer between 20 and 64400.", kGeneral, "anonPort")},
        {.name = "leaving a page with a bad field",
         .act =
             [](QWidget& d) {
                 // 601 is one above the 2 to 600 range. The refusal comes from the tab click, not
                 // from OK, so this case sets pressOk to false and expects the General page still
                 // in front.
                 Retype(d, "timeOut", "601");
                 ShowPage(d, kAdvanced);
             },
         .refused = FieldCheck("Please enter an integer between 2 and 600.", kGeneral, "timeOut"),
         .pressOk = false},
        {.name = "idle limit on the Advanced page",
         .act =
             [](QWidget& d) {
                 ShowPage(d, kAdvanced);
                 // Ticking the box first is needed because UseKnownSettings leaves
                 // bDropConnectionTimeout at 0, which keeps dropTimeout disabled until the box is
                 // ticked.
                 Click(d, "Drop connection if no data received last");
                 Retype(d, "dropTimeout", "1");
             },
         .refused = FieldCheck("Please enter an integer between 2 and 600.", kAdvanced, "dropTimeout")},
        {.name = "connect time-out above its range",
         .act =
             [](QWidget& d) {
                 ShowPage(d, kAdvanced);
                 Retype(d, "relayConnectTimeOut", "61");
             },
         .refused =
             FieldCheck("Please enter an integer between 1 and 60.", kAdvanced, "relayConnectTimeOut")},
        {.name = "no proxy to try",
         .act =
             [](QWidget& d) {
                 ShowPage(d, kAdvanced);
                 // 0 is one below the range of 1 to 10.
                 Retype(d, "relayTries", "0");
             },
         .refused = FieldCheck("Please enter an integer between 1 and 10.", kAdvanced, "relayTries")},
        {.name = "first-byte time-out below its range",
         .act =
             [](QWidget& d) {
                 ShowPage(d, kAdvanced);
                 Retype(d, "firstByteTimeOut", "1");
             },
         .refused = FieldCheck("Please enter an integer between 2 and 300.", kAdvanced, "firstByteTimeOut")},
        {.name = "failures in a row below 0",
         .act =
             [](QWidget& d) {
                 ShowPage(d, kAdvanced);
                 // The expected message is the range one, not "Please enter an integer.", so "-1"
                 // is read as a number and then refused as below 0.
                 Retype(d, "demoteAfterFailures", "-1");
             },
         .refused =
             FieldCheck("Please enter an integer between 0 and 100.", kAdvanced, "demoteAfterFailures")},
        {.name = "re-check interval above a day",
         .act =
             [](QWidget& d) {
                 ShowPage(d, kAdvanced);
                 Retype(d, "recheckMinutes", "1441");
             },
         .refused = FieldCheck("Please enter an integer between 0 and 1440.", kAdvanced, "recheckMinutes")},
        {.name = "text in the re-check interval",
         .act =
             [](QWidget& d) {
                 ShowPage(d, kAdvanced);
                 // A number followed by text is refused as not an integer before any range check.
                 Retype(d, "recheckMinutes", "10 min");
             },
         .refused = FieldCheck("Please enter an integer.", kAdvanced, "recheckMinutes")},
        {.name = "equal ports",
         .act = [](QWidget& d) { Retype(d, "port", "8081"); },
         .refused = InputError("Local port and anonymity testing port must be different", "anonPort")},
        {.name = "URL of another scheme",
         .act = [](QWidget& d) { Retype(d, "url", "ftp://echo.test/"); },
         .refused = InputError(kUrlRefused, "url")},
        {.name = "empty URL without any anonymity check",
         .act =
             [](QWidget& d) {
                 // The URL is checked even when the anonymity check is switched off, so an empty
                 // URL is still refused.
                 Click(d, "Don't check for anonymity at all");
                 Retype(d, "url", "");
             },
         .refused = InputError(kUrlRefused, "url")},
        {.name = "URL refused while the Advanced page is in front",
         .act =
             [](QWidget& d) {
                 // There is no scheme. The Advanced page is then brought in front and changed, and
                 // the refusal has to bring the General page back.
                 Retype(d, "url", "echo.test");
                 ShowPage(d, kAdvanced);
                 Click(d, "Connection log file (might get very large!):");
             },
         .refused = InputError(kUrlRefused, "url")},
        {.name = "scheme in capitals",
         .act = [](QWidget& d) { Retype(d, "url", "HTTP://X"); },
         .stored = {{"AnonTextURL", "HTTP://X"}}},
        {.name = "over-long texts cut at their limits",
         .act =
             [](QWidget& d) {
                 // The URL set below already holds 7 + 249 = 256 characters, so these typed keys
                 // add nothing and the stored value keeps its 256.
                 QTest::keyClicks(Field(d, "url"), "more");  // no room left
                 // Showing the Advanced page once makes OK apply it too, so the three Advanced
                 // texts below are stored along with the URL and signature.
                 ShowPage(d, kAdvanced);
             },
         .stored = {{"AnonTextURL", "http://" + longTail.substr(0, 249)},
                    {"AnonTestSignature", longTail.substr(0, 80)},
                    {"ConnectionsLogName", longTail.substr(0, 120)},
                    {"OverrideLocalHost", longTail.substr(0, 256)},
                    {"OverrideLocalIP", "10.100.100.100:8"}},
         .settings =
             [&] {
                 AnonTextURL.Set("http://" + longTail);
                 AnonTestSignature.Set(longTail);
                 ConnectionsLogName.Set(longTail);
                 OverrideLocalHost.Set(longTail);
                 OverrideLocalIP.Set("10.100.100.100:8080");
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, because an accepted OK in an earlier case changes both the settings
        // globals and the store.
        WipeStore();
        UseKnownSettings();
        if (c.settings) {
            c.settings();
        }
        // Built before the dialog, so it is destroyed after it and still answers any box that
        // comes up while the dialog closes.
        BoxAnswerer answerer;
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        c.act(*dialog);
        if (c.pressOk) {
            PressOk(*dialog);
        }
        if (!c.refused) {
            // gtest evaluates the streamed message only when the expectation fails, so front() is
            // reached only when at least one box exists.
            EXPECT_TRUE(answerer.boxes().empty()) << answerer.boxes().front().text;
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            for (const auto& [key, value] : c.stored) {
                EXPECT_EQ(Stored(key), value) << key;
            }
            // Accepted cases stop here. The checks below apply only to refusals.
            continue;
        }
        ASSERT_FALSE(answerer.boxes().empty());
        const Box& box = answerer.boxes().front();
        EXPECT_EQ(box.text, c.refused->text);
        EXPECT_EQ(box.caption, c.refused->caption);
        EXPECT_EQ(box.icon, c.refused->icon);
        // A refused OK leaves the dialog open for the user to correct.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(Tabs(*dialog)->currentIndex(), c.refused->page);
        QLineEdit* field = Field(*dialog, c.refused->field);
        EXPECT_EQ(dialog->focusWidget(), field);
        // Selected text equal to the whole text means the user can retype over it at once. For the
        // empty-URL case both are empty.
        EXPECT_EQ(field->selectedText(), field->text());
        // A refusal writes nothing, not even the fields that passed their checks.
        EXPECT_TRUE(NothingStored());
    }
}

// The bounds of every range are inside it: the lowest and the highest value of each number field
// are accepted by OK and stored.
TEST_F(OptionsDialogTest, LowestAndHighestValueOfEveryRangeAreAccepted) {
    struct Range {
        int page;
        const char* field;
        const char* key;
        // The global the dialog writes on OK, compared with the typed value once the dialog has
        // gone.
        const std::atomic<int32_t>& setting;
        int lowest;
        int highest;
    };
    const Range ranges[] = {
        {kGeneral, "port", "PortNo", PortNo, 1000, 16000},
        {kGeneral, "maxThreads", "MaxThreads", MaxThreads, 2, 50},
        {kGeneral, "timeOut", "TimeOut", TimeOut, 2, 600},
        {kGeneral, "anonPort", "LocalAnonPort", LocalAnonPort, 20, 64400},
        {kAdvanced, "dropTimeout", "DropConnectionTimeout", DropConnectionTimeout, 2, 600},
        {kAdvanced, "relayConnectTimeOut", "RelayConnectTimeOut", RelayConnectTimeOut, 1, 60},
        {kAdvanced, "relayTries", "RelayTries", RelayTries, 1, 10},
        {kAdvanced, "firstByteTimeOut", "FirstByteTimeOut", FirstByteTimeOut, 2, 300},
        {kAdvanced, "demoteAfterFailures", "DemoteAfterFailures", DemoteAfterFailures, 0, 100},
        {kAdvanced, "recheckMinutes", "RecheckMinutes", RecheckMinutes, 0, 1440},
    };
    for (const Range& range : ranges) {
        for (int value : {range.lowest, range.highest}) {
            SCOPED_TRACE(std::string(range.field) + " " + std::to_string(value));
            // A new port moves the relay's listener there, so it must be one that can be bound here.
            if (range.key == std::string("PortNo")) {
                net::Socket probe = net::CreateTcpSocket();
                if (!net::Bind(probe, Loopback(), value)) {
                    std::printf("port %d cannot be bound here; its bound is left unchecked\n", value);
                    continue;
                }
            }
            WipeStore();
            UseKnownSettings();
            // With the box ticked, the dropTimeout field is enabled and Retype can reach it.
            bDropConnectionTimeout = 1;  // the idle limit's field is usable
            {
                // The scope ends before the checks below, so they look at what OK left once the
                // dialog is destroyed.
                BoxAnswerer answerer;
                std::unique_ptr<OptionsDialog> dialog = OpenDialog();
                ShowPage(*dialog, range.page);
                Retype(*dialog, range.field, QString::number(value));
                PressOk(*dialog);
                EXPECT_TRUE(answerer.boxes().empty()) << answerer.boxes().front().text;
                EXPECT_EQ(dialog->result(), QDialog::Accepted);
            }
            EXPECT_EQ(range.setting, value);
            EXPECT_EQ(Stored(range.key), std::to_string(value));
            // Closes whatever listener the port case opened, so the next value starts with none.
            CloseListener();
        }
    }
}

// The "When a proxy fails" group shows the settings as they are, and OK stores what it shows,
// 0 (never) included.
TEST_F(OptionsDialogTest, TheFailureSettingsLoadIntoTheirFieldsAndAreStored) {
    // These values differ from UseKnownSettings, so the fields can only show them if they are
    // loaded from the globals. The two zeros check that 0 appears as "0" rather than as an empty
    // field.
    RelayConnectTimeOut = 7;
    RelayTries = 4;
    FirstByteTimeOut = 20;
    DemoteAfterFailures = 0;
    RecheckMinutes = 0;
    const std::vector<std::pair<const char*, const char*>> fields = {
        {"relayConnectTimeOut", "RelayConnectTimeOut"}, {"relayTries", "RelayTries"},
        {"firstByteTimeOut", "FirstByteTimeOut"},       {"demoteAfterFailures", "DemoteAfterFailures"},
        {"recheckMinutes", "RecheckMinutes"},
    };
    // In the same order as fields.
    const QStringList shown = {"7", "4", "20", "0", "0"};
    {
        BoxAnswerer answerer;
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        ShowPage(*dialog, kAdvanced);
        QStringList texts;
        for (const auto& [field, key] : fields) {
            ASSERT_NE(Field(*dialog, field), nullptr) << field;
            texts << Field(*dialog, field)->text();
        }
        EXPECT_EQ(texts, shown);
        // Only the tries change. The other four must still be stored with their loaded values: 7,
        // 20, 0 and 0.
        Retype(*dialog, "relayTries", "6");
        PressOk(*dialog);
        EXPECT_TRUE(answerer.boxes().empty());
    }
    EXPECT_EQ(RelayTries, 6);
    const std::vector<std::string> stored = {"7", "6", "20", "0", "0"};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(Stored(fields[i].second), stored[i]) << fields[i].second;
    }
}

TEST_F(OptionsDialogTest, OkAppliesOnlyThePagesShownAndCancelStoresNothing) {
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        // Only the General page is ever shown in this dialog.
        Retype(*dialog, "timeOut", "30");
        PressOk(*dialog);
    }
    EXPECT_EQ(TimeOut, 30);
    EXPECT_EQ(Stored("TimeOut"), "30");
    EXPECT_EQ(Stored("PortNo"), "8088");  // the group is written whole
    for (const char* key :
         {"ConnectionsLogName", "ConnectionsLog", "bDropConnectionTimeout", "DropConnectionTimeout",
          "OverrideLocalHost", "OverrideLocalIP", "OverrideHost", "OverrideIP", "AllowRemoteClients",
          "RelayConnectTimeOut", "RelayTries", "FirstByteTimeOut", "DemoteAfterFailures", "RecheckMinutes"}) {
        // None of the Advanced page's keys is written when that page was never shown.
        EXPECT_FALSE(QSettings("Varnholt", "Quillon").contains(QString("Options/") + key)) << key;
    }

    // TimeOut stays 30 in memory after the wipe. The General group written whole by the next OK
    // must therefore store "30" again.
    WipeStore();
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        ShowPage(*dialog, kAdvanced);
        Click(*dialog, "Connection log file (might get very large!):");
        Retype(*dialog, "logName", "relay.log");
        ShowPage(*dialog, kGeneral);  // shown once is enough
        PressOk(*dialog);
    }
    EXPECT_EQ(Stored("ConnectionsLog"), "1");
    EXPECT_EQ(Stored("ConnectionsLogName"), "relay.log");
    // The Advanced page was shown, so its untouched identity value is written too.
    EXPECT_EQ(Stored("OverrideLocalHost"), "desk");
    EXPECT_EQ(Stored("AllowRemoteClients"), "0");
    EXPECT_EQ(Stored("TimeOut"), "30");

    WipeStore();
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        Retype(*dialog, "timeOut", "40");
        ShowPage(*dialog, kAdvanced);
        Click(*dialog, "Connection log file (might get very large!):");
        // Cancel after changes on both pages.
        PressCancel(*dialog);
    }
    EXPECT_TRUE(NothingStored());
    // The globals keep what the earlier OKs set: 30, and the log box that the second OK ticked,
    // even though the click before Cancel would have unticked it.
    EXPECT_EQ(TimeOut, 30);
    EXPECT_EQ(ConnectionsLog, 1);
}

TEST_F(OptionsDialogTest, TheListenerFollowsANewPortAndTheRemoteClientsBoxOncePerOk) {
    // Collects the user messages, so that a reported port conflict can be counted further down.
    RecordedMessages messages;
    const int oldPort = FreeAcceptedPort();
    PortNo = oldPort;
    ASSERT_TRUE(OpenListener());
    ASSERT_TRUE(ListenerAccepts("127.0.0.1", oldPort));

    // A new time-out only: the listener stays as it is, still listening.
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        Retype(*dialog, "timeOut", "20");
        PressOk(*dialog);
    }
    // OK with an unchanged port and address leaves the listener on its port.
    EXPECT_EQ(ListeningPort(), oldPort);

    // A new port: the old one refuses, the new one accepts.
    const int newPort = FreeAcceptedPort();
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        Retype(*dialog, "port", QString::number(newPort));
        PressOk(*dialog);
    }
    EXPECT_EQ(PortNo, newPort);
    EXPECT_EQ(Stored("PortNo"), std::to_string(newPort));
    // The old port refuses connections, so the listener was closed there, not merely opened a
    // second time.
    EXPECT_FALSE(ConnectTo("127.0.0.1", oldPort));
    EXPECT_TRUE(ListenerAccepts("127.0.0.1", newPort));

    // Other computers allowed: the listener is opened again on every address.
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        ShowPage(*dialog, kAdvanced);
        Click(*dialog, "Accept connections from other computers");
        PressOk(*dialog);
    }
    EXPECT_EQ(AllowRemoteClients, 1);
    EXPECT_TRUE(ListenerAccepts("127.0.0.2", newPort));

    // A taken port and the box changed in one OK: one opening, so one report of the conflict.
    const int takenPort = FreeAcceptedPort();
    net::Socket holder = net::CreateTcpSocket();
    // The holder keeps takenPort listening until the end of the test, so the dialog's attempt to
    // move there fails.
    ASSERT_TRUE(net::Bind(holder, Loopback(), takenPort) && net::Listen(holder, 1));
    // Messages counted so far. Exactly one more must follow this OK.
    const std::size_t before = messages.Messages().size();
    {
        BoxAnswerer answerer;
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        Retype(*dialog, "port", QString::number(takenPort));
        ShowPage(*dialog, kAdvanced);
        Click(*dialog, "Accept connections from other computers");
        PressOk(*dialog);
    }
    std::vector<std::string> texts = messages.Texts();
    // A new port and a changed box in the same OK must lead to one opening and one report, not one
    // per change.
    ASSERT_EQ(texts.size(), before + 1);
    EXPECT_NE(texts.back().find("port number " + std::to_string(takenPort) + " is already taken"),
              std::string::npos)
        << texts.back();
    // Neither half of the move happened: the relay stays where it was, and so do both settings.
    EXPECT_EQ(Stored("PortNo"), std::to_string(newPort));
    EXPECT_EQ(Stored("AllowRemoteClients"), "1");
    EXPECT_TRUE(ListenerAccepts("127.0.0.2", newPort));
    CloseListener();
}

// A new port or address that another program holds: the conflict is said, then what stays; the
// relay goes on accepting where it was, PortNo and AllowRemoteClients keep their values in memory
// and in the store, and the rest of what the user changed is applied.
TEST_F(OptionsDialogTest, TakenPortOrAddressLeavesTheRelayAndItsSettingsWhereTheyWere) {
    // As the desktop shows them: the conflict is a box too.
    ShellMessages shellMessages;
    // Routes user messages to the shell, which shows them as boxes, so the conflict can be
    // recorded by the answerer. Reset at the end of the test.
    SetUserMessages(&shellMessages);
    struct Case {
        const char* name;
        const char* holderAddress;  // where another program holds the port it needs
        bool newPort;               // a new port, else the same port on every address
        bool connectBackOnOldPort;  // the connect-back port typed as the relay's old port
        bool relaying;              // the relay accepts on its old port before the change
        const char* stays;          // the second box: %1 is the old port, %2 "Quillon keeps ..."
    };
    const char* kKeeps =
        "Quillon keeps accepting browser connections as before, on port %1 from this computer only.";
    const Case cases[] = {
        {"new port taken", "127.0.0.1", true, false, true, "%2 The port in the options stays %1."},
        {"every address wanted, one of them taken", "127.0.0.2", false, false, true,
         "%2 \"Accept connections from other computers\" stays off."},
        {"new port taken, connect-back port typed as the old one", "127.0.0.1", true, true, true,
         "%2 The port in the options stays %1. The connect-back port stays 8081, since it must differ from "
         "the port."},
        // The old port was taken at the start already.
        {"new port taken without a listener", "127.0.0.1", true, false, false,
         "Quillon is not accepting browser connections: choose a port that no other program uses. The "
         "port in the options stays %1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WipeStore();
        UseKnownSettings();
        // Each case takes a fresh port, so holders left by earlier cases cannot collide with it.
        const int oldPort = FreeAcceptedPort();
        PortNo = oldPort;
        if (c.relaying) {
            ASSERT_TRUE(OpenListener());
        }
        // For the every-address case the wanted port is the old one. Only the address changes.
        const int wantedPort = c.newPort ? FreeAcceptedPort() : oldPort;
        net::Socket holder = net::CreateTcpSocket();
        ASSERT_TRUE(net::Bind(holder, Loopback(c.holderAddress), wantedPort) && net::Listen(holder, 1));
        {
            BoxAnswerer answerer;
            std::unique_ptr<OptionsDialog> dialog = OpenDialog();
            // A change that has nothing to do with the port, which must still be applied when the
            // move fails.
            Retype(*dialog, "timeOut", "30");
            if (c.newPort) {
                Retype(*dialog, "port", QString::number(wantedPort));
            } else {
                ShowPage(*dialog, kAdvanced);
                Click(*dialog, "Accept connections from other computers");
            }
            if (c.connectBackOnOldPort) {
                // Typing the old port here is accepted by the cross-check against the new port.
                // Once the port stays old, the two would be equal, so the connect-back port is
                // kept at 8081 too.
                Retype(*dialog, "anonPort", QString::number(oldPort));
            }
            PressOk(*dialog);
            // A port conflict does not refuse OK. The dialog closes, and only the port and address
            // stay.
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            ASSERT_EQ(answerer.boxes().size(), 2u);
            const Box& conflict = answerer.boxes()[0];
            EXPECT_EQ(conflict.caption, "Tessel");
            EXPECT_EQ(conflict.icon, QMessageBox::Critical);
            EXPECT_EQ(conflict.text, "Resource conflict: port number " + std::to_string(wantedPort) +
                                         " is already taken by some other program. Please terminate that "
                                         "program or configure Quillon to use another port.");
            const Box& stays = answerer.boxes()[1];
            EXPECT_EQ(stays.caption, "Quillon");
            EXPECT_EQ(stays.icon, QMessageBox::Warning);
            // %2 is replaced first and arg() then fills every %1. For the "new port taken" case
            // this gives the kKeeps sentence with the old port, then " The port in the options
            // stays " and the old port again.
            EXPECT_EQ(stays.text, QString(c.stays).replace("%2", kKeeps).arg(oldPort).toStdString());
        }
        EXPECT_EQ(PortNo, oldPort);
        EXPECT_EQ(AllowRemoteClients, 0);
        EXPECT_EQ(LocalAnonPort, 8081);
        EXPECT_EQ(Stored("PortNo"), std::to_string(oldPort));
        EXPECT_EQ(Stored("LocalAnonPort"), "8081");
        EXPECT_EQ(Stored("TimeOut"), "30");
        // For the new-port cases the Advanced page is never shown, so AllowRemoteClients is not
        // written and has nothing to compare.
        if (!c.newPort) {
            EXPECT_EQ(Stored("AllowRemoteClients"), "0");
        }
        if (c.relaying) {
            EXPECT_TRUE(ListenerAccepts("127.0.0.1", oldPort)) << "the relay still accepts on its old port";
            EXPECT_EQ(ListeningPort(), oldPort);
        } else {
            // With no listener before the change, a failed move still leaves none. ListeningPort
            // reports -1 for that.
            EXPECT_FALSE(ConnectTo("127.0.0.1", oldPort).valid());
            EXPECT_EQ(ListeningPort(), -1);
        }
        // Closes the listener each case may have opened, so the next case starts without one.
        CloseListener();
    }
    SetUserMessages(nullptr);
}

TEST_F(OptionsDialogTest, AdvancedEditsAreUsableOnlyWhileTheirBoxIsTicked) {
    // The drop box starts ticked, so the first click on it unticks it.
    bDropConnectionTimeout = 1;
    std::unique_ptr<OptionsDialog> dialog = OpenDialog();
    ShowPage(*dialog, kAdvanced);
    const char* fields[] = {"logName", "dropTimeout", "localIp", "localHost"};
    struct Step {
        const char* click;  // nothing for the page as it opens
        std::array<bool, 4> enabled;
    };
    // Traced: as opened, logName is off because ConnectionsLog is 0, and the other three are on
    // because both overrides are 1. The log click enables logName. The drop click unticks and
    // disables dropTimeout. Override IP unticks and disables localIp. Override host disables
    // localHost. Override IP again enables localIp.
    for (const Step& step : {
             Step{nullptr, {false, true, true, true}},
             Step{"Connection log file (might get very large!):", {true, true, true, true}},
             Step{"Drop connection if no data received last", {true, false, true, true}},
             Step{"Override IP", {true, false, false, true}},
             Step{"Override host", {true, false, false, false}},
             Step{"Override IP", {true, false, true, false}},
         }) {
        SCOPED_TRACE(step.click ? step.click : "as opened");
        if (step.click) {
            Click(*dialog, step.click);
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Field(*dialog, fields[i])->isEnabled(), step.enabled[i]) << fields[i];
        }
    }
    // Unticking keeps the text.
    EXPECT_EQ(Field(*dialog, "localIp")->text(), "10.0.0.7");
    EXPECT_EQ(Field(*dialog, "localHost")->text(), "desk");
}

TEST_F(OptionsDialogTest, IdentityFieldsAreFilledWhenTheDiscoveryEndsWithoutHoldingTheDialog) {
    // Not overridden: this computer's own name, greyed, and stored as the override on OK.
    OverrideHost = 0;
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        ShowPage(*dialog, kAdvanced);
        QLineEdit* host = Field(*dialog, "localHost");
        // Waits for the discovery to fill the name, up to 10 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !host->text().isEmpty(); }, 10000));
        EXPECT_EQ(host->text().toStdString(), net::LocalHostName());
        EXPECT_FALSE(host->isEnabled());
        PressOk(*dialog);
    }
    // The discovered name is stored as the override, even though the box stays unticked.
    EXPECT_EQ(Stored("OverrideLocalHost"), net::LocalHostName());

    // A name that does not resolve and no default route: the discovery waits, the dialog does not.
    SetRouteProbeAddress(Loopback("127.0.0.2"));
    OverrideHost = 1;
    // Host overridden, IP not: the discovery has to resolve the overriding name to fill the IP
    // field.
    OverrideLocalHost.Set("bad host!");  // refused by the resolver without asking any server
    OverrideIP = 0;
    OverrideLocalIP.Set("10.0.0.7");
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        ShowPage(*dialog, kAdvanced);
        QLineEdit* ip = Field(*dialog, "localIp");
        // The dialog is already shown and in use while the discovery is still pending.
        EXPECT_TRUE(LocalIdentityPending());
        EXPECT_EQ(Field(*dialog, "localHost")->text(), "bad host!");  // an override shows at once
        EXPECT_EQ(ip->text(), "");
        OverrideLocalHost.Set("127.0.0.9");  // the name starts resolving
        // The IP field fills once the discovery resolves the changed name.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ip->text() == "127.0.0.9"; }, 10000));
        PressOk(*dialog);
    }
    EXPECT_EQ(Stored("OverrideLocalIP"), "127.0.0.9");
    // The host field showed "bad host!", and OK stores what the field shows, not the global's
    // later value.
    EXPECT_EQ(Stored("OverrideLocalHost"), "bad host!");

    // Closed before the discovery ends: its result goes to nobody.
    OverrideLocalHost.Set("bad host!");
    OverrideHost = 1;
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        // The discovery is still pending when Cancel closes the dialog.
        EXPECT_TRUE(LocalIdentityPending());
        PressCancel(*dialog);
    }
    // Lets the dropped discovery end, so TearDown's wait passes and no result arrives after the
    // dialog is gone.
    OverrideLocalHost.Set("127.0.0.9");
    EXPECT_TRUE(QTest::qWaitFor([] { return !LocalIdentityPending(); }, 10000));
}

// F1 opens the help page; where nothing can open it, a box gives its path.
TEST_F(OptionsDialogTest, RunsModallyWithTheListPageFlagSetAndF1OpensTheHomePage) {
    // Runs once with an opener that succeeds and once with one that fails.
    for (bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "the page opens" : "nothing opens the page");
        int opened = 0;
        // The stub counts the calls, checks the URL and reports success or failure as the case
        // requires.
        SetUrlOpener([&](const QUrl& url) {
            ++opened;
            EXPECT_EQ(url, HomePageUrl());
            return opens;
        });
        bool flagWhileOpen = false;
        bool openAfterHelp = false;
        std::vector<SeenBox> boxes;
        QTimer poll;
        // RunOptionsDialog blocks in the dialog's own loop, so everything done while the dialog is
        // open runs from this timer. The timer waits until the dialog is both the active modal
        // widget and the active window, so that the F1 key reaches it.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = dynamic_cast<OptionsDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || QApplication::activeWindow() != dialog) {
                return;
            }
            // Stopped at once, so F1 is pressed only once even though the nested loops keep
            // turning.
            poll.stop();
            // Read while the dialog is open, to check that the flag is set for as long as it runs.
            flagWhileOpen = listPageOpen;
            {
                ModalWatch watch(QMessageBox::Ok, ModalWatch::OtherDialogs::Leave);
                // The watch answers with Ok any box that F1 brings up and keeps what each box
                // said.
                QTest::keyClick(dialog, Qt::Key_F1);
                boxes = watch.boxes();
            }
            // Whether or not the page opened, F1 does not close the dialog.
            openAfterHelp = dialog->isVisible();
            dialog->reject();
        });
        poll.start(5);
        // Bounded: whatever happens, the dialog goes.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (auto* dialog = dynamic_cast<OptionsDialog*>(QApplication::activeModalWidget())) {
                dialog->reject();
            }
        });
        guard.start(10000);
        RunOptionsDialog(nullptr);
        // Clears the stub so later tests do not count into a dead counter.
        SetUrlOpener({});
        EXPECT_TRUE(flagWhileOpen);
        // The flag is cleared again once the dialog has returned.
        EXPECT_FALSE(listPageOpen);
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(openAfterHelp);
        ASSERT_EQ(boxes.size(), opens ? 0u : 1u);
        if (!opens) {
            EXPECT_EQ(boxes[0].text, HomePageNotOpenedText());
        }
    }
}

// The desktop's boxes: each shows what is so now, and OK makes it so.
class DesktopBoxesTest : public OptionsDialogTest {
protected:
    void SetUp() override {
        OptionsDialogTest::SetUp();
        // With no session bus address, gsettings works in the keyfile store under XDG_CONFIG_HOME,
        // which Wipe clears.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        Wipe();
    }
    void TearDown() override {
        // Turns the desktop proxy off and restores the real desktop tools before the files are
        // wiped.
        SwitchDesktopProxy(false);
        ReplaceDesktopTools(std::nullopt);
        Wipe();
        OptionsDialogTest::TearDown();
    }
    static std::string ConfigHome() { return std::getenv("XDG_CONFIG_HOME"); }
    static void Wipe() {
        // The autostart entries, the keyfile store that gsettings uses here, and a kioslaverc that
        // the tools may be pointed at.
        std::filesystem::remove_all(ConfigHome() + "/autostart");
        std::filesystem::remove_all(ConfigHome() + "/glib-2.0");
        std::filesystem::remove(ConfigHome() + "/kioslaverc");
    }
    // Returns gsettings' printed value with the trailing newline trimmed. Strings come quoted, as
    // in "'manual'", and integers bare.
    static std::string Gsettings(const char* schema, const char* key) {
        QProcess process;
        process.start("gsettings", {"get", schema, key});
        EXPECT_TRUE(process.waitForFinished(10000));
        return process.readAllStandardOutput().trimmed().toStdString();
    }
    // The caption must name an existing button.
    static bool Ticked(QWidget& dialog, const char* caption) { return Button(dialog, caption)->isChecked(); }
};

TEST_F(DesktopBoxesTest, StartAtLoginWritesOrRemovesTheEntryThatTheBoxShows) {
    TempDir folder;
    ScopedProgramDir inFolder(folder.path());
    const char* box = "Start Quillon when I log in";
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        EXPECT_FALSE(Ticked(*dialog, box));
        Click(*dialog, box);
        PressCancel(*dialog);
    }
    // Cancel after ticking writes no entry.
    EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        Click(*dialog, box);
        PressOk(*dialog);
    }
    // The entry names this test program's path and the program folder set above.
    EXPECT_EQ(ReadFileText(AutostartEntryPath()),
              AutostartEntryText(QCoreApplication::applicationFilePath().toStdString(), folder.path()));
    // The box's state lives only in the autostart folder, not in the settings store.
    EXPECT_FALSE(QSettings("Varnholt", "Quillon").contains("Options/StartAtLogin")) << "no remembered value";
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        EXPECT_TRUE(Ticked(*dialog, box));
        Click(*dialog, box);
        PressOk(*dialog);
    }
    // Unticking and OK remove the entry.
    EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));

    // Made by someone else: the box shows it.
    std::filesystem::create_directories(ConfigHome() + "/autostart");
    // Whatever the entry holds, its existence alone ticks the box.
    WriteFileText(AutostartEntryPath(), "[Desktop Entry]\nType=Application\nName=Quillon\nExec=tessel\n");
    std::unique_ptr<OptionsDialog> dialog = OpenDialog();
    EXPECT_TRUE(Ticked(*dialog, box));
}

TEST_F(DesktopBoxesTest, NotificationsAreStoredWithTheGeneralGroup) {
    std::unique_ptr<OptionsDialog> dialog = OpenDialog();
    // Ticked because UseKnownSettings sets Notifications to 1.
    EXPECT_TRUE(Ticked(*dialog, "Show desktop notifications"));
    Click(*dialog, "Show desktop notifications");
    PressOk(*dialog);
    EXPECT_EQ(Notifications, 0);
    EXPECT_EQ(Stored("Notifications"), "0");
}

TEST_F(DesktopBoxesTest, TheAutoUpdateBoxIsLiveAndStoredWithTheGeneralGroup) {
    AutoUpdateList = 0;
    std::unique_ptr<OptionsDialog> dialog = OpenDialog();
    EXPECT_TRUE(Button(*dialog, "Auto-update proxy list")->isEnabled());
    EXPECT_FALSE(Ticked(*dialog, "Auto-update proxy list"));
    Click(*dialog, "Auto-update proxy list");
    PressOk(*dialog);
    EXPECT_EQ(AutoUpdateList, 1);
    EXPECT_EQ(Stored("AutoUpdateList"), "1");
    // Reset, because UseKnownSettings does not set this global.
    AutoUpdateList = 0;
}

TEST_F(DesktopBoxesTest, TheDesktopProxyBoxSwitchesTheDesktopFollowsTheRelayAndTheTray) {
    const int oldPort = FreeAcceptedPort();
    PortNo = oldPort;
    ASSERT_TRUE(OpenListener());
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        // The desktop proxy box is looked up by the same caption constant that the shell uses.
        QAbstractButton* box = Button(*dialog, kDesktopSwitchCaption);
        EXPECT_TRUE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
        Click(*dialog, kDesktopSwitchCaption);
        PressOk(*dialog);
    }
    EXPECT_EQ(Gsettings("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(Gsettings("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
    // The desktop points at the relay's current port.
    EXPECT_EQ(Gsettings("org.gnome.system.proxy.http", "port"), std::to_string(oldPort));
    EXPECT_EQ(Stored("UseAsSystemProxy"), "1");

    // The relay moves: the desktop follows it.
    const int newPort = FreeAcceptedPort();
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        EXPECT_TRUE(Ticked(*dialog, kDesktopSwitchCaption));
        Retype(*dialog, "port", QString::number(newPort));
        PressOk(*dialog);
    }
    ASSERT_EQ(PortNo, newPort);
    EXPECT_EQ(Gsettings("org.gnome.system.proxy.http", "port"), std::to_string(newPort));
    // The https proxy follows the port change as well as the http one.
    EXPECT_EQ(Gsettings("org.gnome.system.proxy.https", "port"), std::to_string(newPort));

    // Turned elsewhere (the tray menu) while the dialog is open: the box follows.
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        // Turned off from outside the dialog while it is open.
        EXPECT_FALSE(SetDesktopSwitch(false, nullptr));
        // The open dialog's box follows at once.
        EXPECT_FALSE(Ticked(*dialog, kDesktopSwitchCaption));
        EXPECT_EQ(Gsettings("org.gnome.system.proxy", "mode"), "'none'");
        const DesktopSwitch on = TurnDesktopSwitch(true);
        EXPECT_TRUE(on.on);
        EXPECT_EQ(on.problem, "");
        // Turned on again from outside, so the box is ticked and the click below unticks it.
        EXPECT_TRUE(Ticked(*dialog, kDesktopSwitchCaption));
        Click(*dialog, kDesktopSwitchCaption);
        PressOk(*dialog);
    }
    EXPECT_EQ(Gsettings("org.gnome.system.proxy", "mode"), "'none'");
    // Turning off clears the host as well as the mode.
    EXPECT_EQ(Gsettings("org.gnome.system.proxy.http", "host"), "''");
    EXPECT_EQ(Stored("UseAsSystemProxy"), "0");
    CloseListener();
}

// The tray menu's item is a face of the same switch: a click turns the desktop, and the item
// follows a turn made on the General page.
TEST_F(DesktopBoxesTest, TheTrayItemTurnsTheSameSwitch) {
    PortNo = FreeAcceptedPort();
    ASSERT_TRUE(OpenListener());
    QWidget owner;
    QAction item;
    // The tray item is tied to the same switch that the dialog's box turns.
    ConnectDesktopSwitch(item, &owner);
    EXPECT_TRUE(item.isEnabled());
    EXPECT_FALSE(item.isChecked());

    // Triggering the item switches the desktop proxy itself, not only the item's checked state.
    item.trigger();
    EXPECT_TRUE(item.isChecked());
    EXPECT_EQ(Gsettings("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(Gsettings("org.gnome.system.proxy.http", "port"), std::to_string(PortNo));
    {
        std::unique_ptr<OptionsDialog> dialog = OpenDialog();
        EXPECT_TRUE(Ticked(*dialog, kDesktopSwitchCaption));
        Click(*dialog, kDesktopSwitchCaption);
        PressOk(*dialog);
    }
    // Unticked on the General page, the item follows without being touched.
    EXPECT_FALSE(item.isChecked());
    EXPECT_EQ(Gsettings("org.gnome.system.proxy", "mode"), "'none'");
    CloseListener();
}

TEST_F(DesktopBoxesTest, WithoutADesktopTheProxyBoxIsOffLimitsAndSaysWhy) {
    DesktopTools none;
    // Tools with only a kioslaverc path stand for a desktop without gsettings.
    none.kioslaverc = ConfigHome() + "/kioslaverc";
    ReplaceDesktopTools(none);
    std::unique_ptr<OptionsDialog> dialog = OpenDialog();
    QAbstractButton* box = Button(*dialog, kDesktopSwitchCaption);
    EXPECT_FALSE(box->isEnabled());
    // The tooltip gives the same reason that FindProxyDesktops reports.
    EXPECT_EQ(box->toolTip().toStdString(), FindProxyDesktops().whyNone);
    EXPECT_NE(box->toolTip().toStdString().find("gsettings is not installed"), std::string::npos);
    QAction item;
    ConnectDesktopSwitch(item, dialog.get());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.toolTip(), box->toolTip());
    // The tray's item turns the same switch: it stays off, and says why.
    const DesktopSwitch refused = TurnDesktopSwitch(true);
    EXPECT_FALSE(refused.on);
    EXPECT_EQ(refused.problem, FindProxyDesktops().whyNone);
    EXPECT_FALSE(box->isChecked());
    PressOk(*dialog);
    // OK with a disabled box writes no value for it.
    EXPECT_FALSE(QSettings("Varnholt", "Quillon").contains("Options/UseAsSystemProxy"));
}

}  // namespace
