// The main window driven through its real widgets: the Close question, Escape, the status list
// that follows the activity table, the blink on traffic, "Stay on top", putting the window away to
// the tray (or minimising it where there is none) and bringing it back.
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "gui_app.h"
#include "modal_watch.h"
#include "net/socket.h"
#include "relay/listener.h"
#include "relay_ports.h"
#include "shell/home_page.h"
#include "shell/options_dialog.h"
#include "shell/shell_flags.h"
#include "shell/shell_messages.h"
#include "shell/tray_blinker.h"
#include "shell/url_opener.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/recorded_messages.h"

namespace {

// Clears the busy flags and then copies the table into a vector that is dropped at once; only the
// call's effect on the table matters, so that no test sees lines left by an earlier one.
void ForgetActivity() {
    ActivityTable::ClearBusyFlags();
    std::vector<std::string> drained;
    ActivityTable::CopyTo(drained);
}

// Collects the item texts in row order, which is the order the user sees, since the status list
// sorts itself.
QStringList Lines(const QListWidget& list) {
    QStringList lines;
    for (int row = 0; row < list.count(); ++row) {
        lines << list.item(row)->text();
    }
    return lines;
}

// Searches only one level deep: the top menus of the window's menu bar, then their direct actions.
// Texts are compared as written, with the '&' mnemonic marks, and the first match wins; nullptr
// means no such item.
QAction* MenuItem(QWidget& window, const QString& menu, const QString& item) {
    for (QAction* top : window.findChild<QMenuBar*>()->actions()) {
        if (top->text() == menu) {
            for (QAction* action : top->menu()->actions()) {
                if (action->text() == item) {
                    return action;
                }
            }
        }
    }
    return nullptr;
}

// Stands in for the tray icon so that a TrayBlinker can be driven without a real tray. It records
// every image in order, reports `shown` as the test sets it, and counts each ShowAgain, which also
// marks the icon as shown.
class RecordingSink : public TrayIconSink {
public:
    void SetImage(TrayImage image) override { images.push_back(image); }
    bool Shown() const override { return shown; }
    void ShowAgain() override {
        ++showAgain;
        shown = true;
    }
    std::vector<TrayImage> images;
    bool shown = true;
    int showAgain = 0;
};

class MainWindowTest : public testing::Test {
protected:
    // Puts the shared globals back to a known start before each test: no traffic, not shown by the
    // user, not minimised at start, not on top, port 8088. It also removes the stored "Window"
    // group, so that no test opens at a place that an earlier one left behind.
    void SetUp() override {
        GuiApp();
        ForgetActivity();
        networkActivity = false;
        shownByUser = false;
        StartMinimized = 0;
        TopMostWindow = 0;
        PortNo = 8088;
        QSettings("Varnholt", "Quillon").remove("Window");
    }
    void TearDown() override {
        // The window goes first, before the activity table is cleared, so that its refresh timer
        // cannot bring in lines while the table is being emptied.
        window_.reset();
        ForgetActivity();
    }

    // Builds the window lazily on first use. The tray check is a lambda that reads
    // `trayAvailable_` each time it is asked, so a test sets that field before the window is built
    // or shown.
    MainWindow& Window() {
        if (!window_) {
            window_ = std::make_unique<MainWindow>();
            window_->SetTrayAvailable([this] { return trayAvailable_; });
        }
        return *window_;
    }
    // Uses EXPECT rather than ASSERT, so a window that never gets exposed fails the test but still
    // lets the remaining checks run.
    MainWindow& ShownWindow() {
        Window().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window()));
        return Window();
    }
    template <typename T>
    T* Child(const char* name) {
        // Finds the child by object name anywhere below the window; a missing one fails the test
        // with its name but still returns nullptr.
        T* child = Window().findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    bool trayAvailable_ = true;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, CloseAsksAndEndsOnOkOrPutsTheWindowAway) {
    struct Case {
        bool fromMenu;
        QMessageBox::StandardButton answer;
        bool tray;
        bool ends;
        // Only the Cancel case without a tray leaves the window visible; Cancel with a tray hides
        // it, and OK ends the dialog.
        bool visibleAfter;  // minimised, where there is no tray to hide into
    };
    for (const Case& c : {Case{false, QMessageBox::Ok, true, true, false},
                          Case{false, QMessageBox::Cancel, true, false, false},
                          Case{true, QMessageBox::Ok, true, true, false},
                          Case{true, QMessageBox::Cancel, false, false, true}}) {
        SCOPED_TRACE(testing::Message()
                     << (c.fromMenu ? "File, Exit" : "Close button") << ", answer "
                     << (c.answer == QMessageBox::Ok ? "OK" : "Cancel") << (c.tray ? "" : ", no tray"));
        // Must be set before ShownWindow, because the window is built there and is handed the tray
        // check at that moment.
        trayAvailable_ = c.tray;
        MainWindow& window = ShownWindow();
        QSignalSpy finished(&window, &QDialog::finished);
        // Answers the shutdown question with the case's button. It also records the box, so its
        // caption, text, icon and buttons can be checked below.
        ModalWatch watch(c.answer);
        if (c.fromMenu) {
            MenuItem(window, "&File", "&Exit")->trigger();
        } else {
            QTest::mouseClick(Child<QPushButton>("closeButton"), Qt::LeftButton);
        }

        ASSERT_EQ(watch.boxes().size(), 1u);
        const SeenBox& box = watch.boxes()[0];
        EXPECT_EQ(box.caption, "Quillon");
        EXPECT_EQ(box.text, "Are you sure you want Quillon to shutdown? Press Cancel to minimize instead.");
        EXPECT_EQ(box.icon, QMessageBox::Question);
        EXPECT_EQ(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        // Lets the hide or the minimise that follows the answer arrive before the window's
        // visibility is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(finished.count(), c.ends ? 1 : 0);
        EXPECT_EQ(window.isVisible(), c.visibleAfter);
        if (c.visibleAfter) {
            EXPECT_TRUE(window.isMinimized());
        }
        // Each case needs a fresh window, so that the next case's tray setting and signal spy
        // start clean.
        window_.reset();
    }
}

TEST_F(MainWindowTest, EscapeAndTheTitleBarCloseEndWithoutAQuestion) {
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "title bar close");
        MainWindow& window = ShownWindow();
        QSignalSpy finished(&window, &QDialog::finished);
        // With the default answer, any box that showed up would be recorded and cancelled; the
        // test needs there to be none.
        ModalWatch watch;
        if (escape) {
            // Escape is sent to the status list and reaches the dialog from there, so closing does
            // not depend on which widget has focus.
            QTest::keyClick(Child<QListWidget>("statusList"), Qt::Key_Escape);
        } else {
            window.close();
        }
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(watch.boxes().empty());
        window_.reset();
    }
}

TEST_F(MainWindowTest, EnterRunsUpdateProxyList) {
    int opened = 0;
    // The opener reports success, so no box about a page that could not be opened may appear.
    SetUrlOpener([&opened](const QUrl&) {
        ++opened;
        return true;
    });
    MainWindow& window = ShownWindow();
    QListWidget* list = Child<QListWidget>("statusList");
    list->setFocus();
    ModalWatch watch;
    // Return on the list presses the default button, which is "Update proxy list...".
    QTest::keyClick(list, Qt::Key_Return);
    // Restores the opener before the checks, so that a failing check cannot leave this stub in
    // place for later tests.
    SetUrlOpener({});
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(watch.boxes().empty());
}

// "Update proxy list..." and its menu item open the help page; where nothing can, a box says so
// and gives the page's path.
TEST_F(MainWindowTest, UpdateProxyListGivesTheHelpPagesPathWhenNothingOpensIt) {
    std::vector<QUrl> opened;
    // Records each URL and reports failure, so that every way of asking brings up the box that
    // gives the page's path.
    SetUrlOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return false;
    });
    ShownWindow();
    const std::vector<std::function<void()>> ways = {
        [this] { QTest::mouseClick(Child<QPushButton>("updateButton"), Qt::LeftButton); },
        [this] { MenuItem(Window(), "&Proxy list", "&Update...")->trigger(); },
    };
    for (const auto& way : ways) {
        // A new watch for each way, so that the boxes are counted per way and the first way's box
        // is not counted again.
        ModalWatch watch(QMessageBox::Ok);
        way();
        ASSERT_EQ(watch.boxes().size(), 1u);
        EXPECT_EQ(watch.boxes()[0].caption, "Quillon");
        EXPECT_EQ(watch.boxes()[0].text, HomePageNotOpenedText());
        EXPECT_TRUE(watch.boxes()[0].text.endsWith(HomePageUrl().toLocalFile()));
    }
    SetUrlOpener({});
    // Both ways asked for the same page, once each.
    EXPECT_EQ(opened, std::vector<QUrl>(2, HomePageUrl()));
}

TEST_F(MainWindowTest, StatusListShowsTheBusyLinesSortedAndIsLeftAloneWhenNothingChanged) {
    QListWidget* list = Child<QListWidget>("statusList");
    // The lines are set in a different order from the sorted one: "connecting" < "testing" <
    // "transfer" is what the list must show.
    const int first = ActivityTable::Acquire();
    const int second = ActivityTable::Acquire();
    const int third = ActivityTable::Acquire();
    ActivityTable::SetText(first, "transfer from 127.0.0.2:3128 (1.50 Kb/s)");
    ActivityTable::SetText(second, "connecting to 127.0.0.3:8080");
    ActivityTable::SetText(third, "testing remote proxies (1/4)");

    // The window's own timer brings the lines in.
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, 10000);
    EXPECT_EQ(Lines(*list), (QStringList{"connecting to 127.0.0.3:8080", "testing remote proxies (1/4)",
                                         "transfer from 127.0.0.2:3128 (1.50 Kb/s)"}));

    // Nothing changed: the very items stay, marks and all.
    for (int row = 0; row < list->count(); ++row) {
        // Marks each item with its row. If Refresh rebuilt the list, the new items would lack
        // these marks and the check below would fail.
        list->item(row)->setData(Qt::UserRole, row);
    }
    Window().Refresh();
    ASSERT_EQ(list->count(), 3);
    for (int row = 0; row < list->count(); ++row) {
        EXPECT_EQ(list->item(row)->data(Qt::UserRole), QVariant(row));
    }

    // One line goes and another changes, which leaves two lines in sorted order, the changed one
    // showing its new rate.
    ActivityTable::Release(second);
    ActivityTable::SetText(first, "transfer from 127.0.0.2:3128 (0.75 Kb/s)");
    Window().Refresh();
    EXPECT_EQ(Lines(*list),
              (QStringList{"testing remote proxies (1/4)", "transfer from 127.0.0.2:3128 (0.75 Kb/s)"}));
}

TEST_F(MainWindowTest, TicksWithTrafficBlinkTheTrayIconAndTicksWithoutLeaveIt) {
    RecordingSink sink;
    TrayBlinker blinker(sink);
    // Each Refresh that sees traffic calls the blinker, which writes to the recording sink.
    Window().SetTrayBlink([&blinker] { blinker.Blink(); });

    using enum TrayImage;
    struct Tick {
        bool traffic;
        std::vector<TrayImage> imagesAfter;
    };
    // A blink alternates Program and Swapped; a tick without traffic adds no image, and the next
    // blink carries on from where the last one stopped.
    for (const Tick& tick : {Tick{false, {}}, Tick{true, {Program}}, Tick{true, {Program, Swapped}},
                             Tick{false, {Program, Swapped}}, Tick{true, {Program, Swapped, Program}}}) {
        networkActivity = tick.traffic;
        Window().Refresh();
        EXPECT_EQ(sink.images, tick.imagesAfter);
        // Refresh consumes the traffic flag, so each tick only sees traffic that came in since the
        // one before.
        EXPECT_FALSE(networkActivity);
    }

    // An icon that the tray lost comes back, with the program picture, at the next blink.
    sink.images.clear();
    // The tray has lost the icon. The blink still alternates (Swapped after the last Program),
    // then the icon is shown again with the program picture, and ShowAgain is called once.
    sink.shown = false;
    networkActivity = true;
    Window().Refresh();
    EXPECT_EQ(sink.images, (std::vector<TrayImage>{Swapped, Program}));
    EXPECT_EQ(sink.showAgain, 1);
}

TEST_F(MainWindowTest, StayOnTopAppliesAndIsStoredAtOnce) {
    MainWindow& window = ShownWindow();
    QCheckBox* box = Child<QCheckBox>("stayOnTop");
    ASSERT_FALSE(box->isChecked());
    // Two clicks: the first turns the option on (1), the second off (0). Each must change the
    // global, the window's flag and the stored value at once, and keep the window on screen.
    for (int expected : {1, 0}) {
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(TopMostWindow, expected);
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), expected == 1);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(QSettings("Varnholt", "Quillon").value("Options/TopMostWindow").toInt(), expected);
    }

    // Survives a restart: the next window starts on top.
    QTest::mouseClick(box, Qt::LeftButton);
    // Clearing the global and then loading the settings shows that the 1 written by the click, and
    // not the value in memory, decides what the next window does.
    TopMostWindow = 0;
    LoadSettings();
    window_.reset();
    EXPECT_TRUE(Window().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Child<QCheckBox>("stayOnTop")->isChecked());
    // Turns the option off again, which also stores 0.
    QTest::mouseClick(Child<QCheckBox>("stayOnTop"), Qt::LeftButton);
}

TEST_F(MainWindowTest, MinimisingHidesToTheTrayOrMinimisesWhereThereIsNone) {
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        trayAvailable_ = tray;
        MainWindow& window = ShownWindow();
        window.showMinimized();
        if (tray) {
            // With a tray, the hide arrives through the event queue, so the check waits up to ten
            // seconds.
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        } else {
            // The hide would come through the event queue.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_TRUE(window.isVisible());
            EXPECT_TRUE(window.isMinimized());
        }
        window_.reset();
    }
}

TEST_F(MainWindowTest, StartMinimizedKeepsTheWindowAwayUntilTheUserBringsItUp) {
    StartMinimized = 1;
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        trayAvailable_ = tray;
        // With a tray, show() must leave the window hidden; without one, it must show it
        // minimised.
        Window().show();
        QCoreApplication::processEvents();
        EXPECT_EQ(Window().isVisible(), !tray);
        EXPECT_EQ(Window().isMinimized(), !tray);
        window_.reset();
    }

    trayAvailable_ = true;
    Window().show();
    // Bringing the window up from the tray counts as a user's choice. After that, a later hide and
    // show brings it back instead of keeping it away.
    Window().ShowFromTray();
    EXPECT_TRUE(shownByUser);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
    Window().hide();
    Window().show();
    EXPECT_TRUE(Window().isVisible());
}

TEST_F(MainWindowTest, OptionsSetShownByUserAndThePortLabelFollowsPortNo) {
    QLabel* label = Child<QLabel>("portLabel");
    // Read before the window is shown: the label already names the 8088 that SetUp put in PortNo.
    EXPECT_EQ(label->text(), "Configure your browser to connect via 127.0.0.1 port 8088");
    ShownWindow();
    // Changed behind the window's back, before the options dialog opens. The label must pick up
    // the new port once the dialog returns, even though it was cancelled.
    PortNo = 9123;
    {
        ModalWatch watch;  // the options dialog, cancelled
        QTest::mouseClick(Child<QPushButton>("optionsButton"), Qt::LeftButton);
    }
    EXPECT_TRUE(shownByUser);
    EXPECT_EQ(label->text(), "Configure your browser to connect via 127.0.0.1 port 9123");
}

// A new user's first try at another port, one that another program holds: the conflict, then
// what stays, and the label still names the port that the relay accepts on.
TEST_F(MainWindowTest, APortThatCannotBeHadLeavesTheLabelOnThePortInUse) {
    // Routes the user messages to the window, so that the conflict box is a modal message box that
    // the poll below can catch.
    ShellMessages messages;
    SetUserMessages(&messages);
    // The relay listens on one free port while another free port is held by a socket of the
    // test's, so the second cannot be had.
    const int oldPort = FreeAcceptedPort();
    PortNo = oldPort;
    ASSERT_TRUE(OpenListener());
    const int takenPort = FreeAcceptedPort();
    net::Socket holder = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(holder, Loopback(), takenPort) && net::Listen(holder, 1));
    MainWindow& window = ShownWindow();
    messages.SetOwner(&window);

    std::vector<std::pair<QString, QString>> boxes;  // caption, text
    bool typed = false;
    QDeadlineTimer deadline(10000);
    QTimer poll;
    // Runs while the options dialog's modal loop blocks the click below. It answers each message
    // box with OK, types the taken port into the options dialog once, and after ten seconds
    // rejects whatever modal is left so that the test cannot hang.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* front = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(front); box != nullptr && box->isVisible()) {
            boxes.emplace_back(box->windowTitle(), box->text());
            box->button(QMessageBox::Ok)->click();
        } else if (auto* options = dynamic_cast<OptionsDialog*>(front); options != nullptr && !typed) {
            typed = true;
            QLineEdit* port = options->findChild<QLineEdit*>("port");
            port->selectAll();
            QTest::keyClick(port, Qt::Key_Backspace);
            QTest::keyClicks(port, QString::number(takenPort));
            // From the event loop: this timer has to answer the boxes that OK brings up.
            QAbstractButton* ok = options->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            QTimer::singleShot(0, ok, [ok] { ok->click(); });
        } else if (front != nullptr && deadline.hasExpired()) {
            static_cast<QDialog*>(front)->reject();
        }
    });
    // Polls every 5 ms; it must start before the click, which does not return until the options
    // dialog has closed.
    poll.start(5);
    QTest::mouseClick(Child<QPushButton>("optionsButton"), Qt::LeftButton);
    poll.stop();
    SetUserMessages(nullptr);

    // Two boxes, in order: the conflict over the taken port, then the note that the relay stays on
    // the old port.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, "Tessel");
    EXPECT_TRUE(boxes[0].second.startsWith(QString("Resource conflict: port number %1 ").arg(takenPort)))
        << boxes[0].second.toStdString();
    EXPECT_EQ(boxes[1].first, "Quillon");
    EXPECT_TRUE(boxes[1].second.startsWith(
        QString("Quillon keeps accepting browser connections as before, on port %1 ").arg(oldPort)))
        << boxes[1].second.toStdString();
    EXPECT_EQ(Child<QLabel>("portLabel")->text().toStdString(),
              "Configure your browser to connect via 127.0.0.1 port " + std::to_string(oldPort));
    // The stored port is still the old one, so a restart would not try the taken port.
    EXPECT_EQ(QSettings("Varnholt", "Quillon").value("Options/PortNo").toInt(), oldPort);
    EXPECT_TRUE(ListenerAccepts("127.0.0.1", oldPort)) << "the relay still takes browsers there";
    CloseListener();
}

// Under the status list, the counts of the list and whether the browser can connect, kept up by
// the refresh tick.
TEST_F(MainWindowTest, StateLineSaysTheCountsAndWhyTheRelayIsStopped) {
    RecordedMessages messages;
    // Two records, one that responds and is anonymous and one that is neither, give the counts 2
    // listed, 1 working and 1 anonymous.
    ProxyRecord working = MakeProxyRecord("proxy.example", 3128);
    working.responding = 1;
    working.anonymous = 1;
    InstallProxyList({working, MakeProxyRecord("proxy.example", 8080)});
    const int taken = FreeAcceptedPort();
    net::Socket holder = net::CreateTcpSocket();
    ASSERT_TRUE(net::Bind(holder, Loopback(), taken) && net::Listen(holder, 1));
    PortNo = taken;
    // The port is held by the test's socket, so the relay cannot open there, and the state line
    // must say why.
    ASSERT_FALSE(OpenListener());

    MainWindow& window = ShownWindow();
    window.Refresh();
    QLabel* state = Child<QLabel>("stateLine");
    EXPECT_EQ(state->text().toStdString(), "2 proxies listed, 1 working, 1 anonymous; relay stopped: port " +
                                               std::to_string(taken) + " is taken by another program");
    // With one record the line uses the singular "proxy".
    InstallProxyList({working});
    window.Refresh();
    EXPECT_TRUE(state->text().startsWith("1 proxy listed, 1 working, 1 anonymous;"))
        << state->text().toStdString();
    // Empties the list, so that later tests do not see these records.
    InstallProxyList({});
}

// The next window opens where the user left the last one, whether it went to the tray or the
// program ended; a place that lies on no screen now is not used.
TEST_F(MainWindowTest, ComesBackWhereTheUserLeftIt) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // An odd offset from the screen's corner, unlikely to be a place the window would pick by
    // itself.
    const QPoint left = screen.topLeft() + QPoint(37, 41);
    for (bool toTray : {true, false}) {
        SCOPED_TRACE(toTray ? "hidden to the tray" : "ended");
        MainWindow& window = ShownWindow();
        // If the window already opened there, the test would prove nothing.
        ASSERT_NE(window.pos(), left);
        window.move(left);
        // The move may land later, so this waits for the position to become the one asked for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.pos() == left; }, 5000));
        if (toTray) {
            window.hide();  // what a tray-bound close does
        } else {
            window.reject();
        }
        ASSERT_FALSE(window.isVisible());
        window_.reset();
        EXPECT_EQ(ShownWindow().pos(), left);
        window_.reset();
        // Removes the stored place, so that the next case must save it again itself.
        QSettings("Varnholt", "Quillon").remove("Window");
    }

    {
        QSettings store("Varnholt", "Quillon");
        // A place far to the right of the available screen area; the window must open within that
        // area instead.
        store.setValue("Window/X", screen.right() + 5000);
        store.setValue("Window/Y", screen.top() + 10);
    }
    EXPECT_TRUE(screen.contains(ShownWindow().pos()));
}

TEST_F(MainWindowTest, LayoutHoldsThePartsAndFitsASmallScreen) {
    MainWindow& window = ShownWindow();
    EXPECT_EQ(window.windowTitle(), "Quillon v0.8 beta");
    QPushButton* update = Child<QPushButton>("updateButton");
    // Only the update button is the default, so Return runs it (see EnterRunsUpdateProxyList).
    EXPECT_TRUE(update->isDefault());
    EXPECT_EQ(update->text(), "Update proxy list...");
    for (const char* name : {"aboutButton", "optionsButton", "checkAllButton", "closeButton"}) {
        EXPECT_FALSE(Child<QPushButton>(name)->isDefault()) << name;
    }
    EXPECT_TRUE(Child<QListWidget>("statusList")->isSortingEnabled());
    for (const auto& [menu, item] : std::vector<std::pair<QString, QString>>{{"&File", "&About..."},
                                                                             {"&File", "&Exit"},
                                                                             {"&Proxy list", "&Update..."},
                                                                             {"&Proxy list", "Options..."},
                                                                             {"&Proxy list", "&Check all"}}) {
        EXPECT_NE(MenuItem(window, menu, item), nullptr) << menu.toStdString() << " " << item.toStdString();
    }
    // The whole frame, title bar included, must fit a 1024 by 768 screen.
    EXPECT_LE(window.frameGeometry().width(), 1024);
    EXPECT_LE(window.frameGeometry().height(), 768);
}

}  // namespace
