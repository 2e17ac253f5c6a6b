// The tray icon as a StatusNotifierItem, the way KDE Plasma, GNOME's AppIndicator extension and
// Xfce's panel host it: a private session bus with a stand-in watcher, the real main window and
// tray icon under a virtual X display, and the item driven over the bus as a host drives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>

#include "checking/check_all.h"
#include "desktop_session.h"
#include "gui_app.h"
#include "modal_watch.h"
#include "shell/identity_lookup.h"
#include "shell/main_window.h"
#include "shell/shell_flags.h"
#include "shell/tray_icon.h"
#include "state/settings.h"
#include "support/proxy_records.h"

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] testing::Environment* const desktop =
    testing::AddGlobalTestEnvironment(new DesktopSession(false));

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The part of a desktop's tray host that a program meets: it takes the items' registrations and
// says that a host shows them.
class StandInWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // As the desktops' watchers do: a service name means its item at the usual path, a path
    // means an item of the caller's.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message) {
        const QString item = serviceOrPath.startsWith('/')
                                 ? message.service() + serviceOrPath
                                 : serviceOrPath + QStringLiteral("/StatusNotifierItem");
        emit StatusNotifierItemRegistered(item);
    }

signals:
    void StatusNotifierItemRegistered(const QString& item);
};

// Hears the watcher's announcements on the test's own connection.
class Registrations : public QObject {
    Q_OBJECT

public:
    QStringList items;

public slots:
    void Registered(const QString& item) { items << item; }
};

// A menu item as the dbusmenu layout gives it.
struct RemoteItem {
    int id = 0;
    QVariantMap properties;
    QString label() const { return properties.value("label").toString(); }
};

void CollectItems(const QDBusArgument& node, std::vector<RemoteItem>& items, bool isRoot) {
    RemoteItem item;
    node.beginStructure();
    node >> item.id >> item.properties;
    if (!isRoot) {
        items.push_back(item);
    }
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        CollectItems(child.variant().value<QDBusArgument>(), items, false);
    }
    node.endArray();
    node.endStructure();
}

class TraySniTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        GuiApp();
        // The watcher answers on a thread of its own: Qt asks it whether a host is there with a
        // blocking call from the GUI thread when the icon is made.
        watcher_ = new StandInWatcher;
        QDBusConnection watcherBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stand-in watcher");
        // Registered before the move: the registration gives the object a child, which moves with it.
        ASSERT_TRUE(watcherBus.registerObject("/StatusNotifierWatcher", watcher_,
                                              QDBusConnection::ExportAllContents));
        watcherThread_ = new QThread;
        watcherThread_->start();
        watcher_->moveToThread(watcherThread_);
        ASSERT_TRUE(watcherBus.registerService(kWatcherService));

        // The host's side: a connection apart from the one Qt's tray uses, so that every call
        // goes through the bus.
        registrations_ = new Registrations;
        ASSERT_TRUE(Host().connect(kWatcherService, "/StatusNotifierWatcher", kWatcherService,
                                   "StatusNotifierItemRegistered", registrations_,
                                   SLOT(Registered(QString))));
    }

    static void TearDownTestSuite() {
        delete registrations_;
        QDBusConnection::disconnectFromBus("host");
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stand-in watcher")
            .unregisterObject("/StatusNotifierWatcher");
        QDBusConnection::disconnectFromBus("stand-in watcher");
        // Deleted in its own thread, as its last event there.
        QObject::connect(watcherThread_, &QThread::finished, watcher_, &QObject::deleteLater);
        watcherThread_->quit();
        watcherThread_->wait();
        delete watcherThread_;
    }

    static QDBusConnection Host() {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "host");
    }

    void SetUp() override {
        shownByUser = false;
        StartMinimized = 0;
        TopMostWindow = 0;
    }

    // Makes the tray icon and waits until the watcher has announced its item.
    void MakeTray() {
        registrations_->items.clear();
        tray_ = std::make_unique<TrayIcon>(window_);
        QTRY_VERIFY_WITH_TIMEOUT(!registrations_->items.isEmpty(), 10000);
        const QString item = registrations_->items.constFirst();
        const qsizetype slash = item.indexOf('/');
        service_ = item.left(slash);
        path_ = item.mid(slash);
    }

    // A call to the item's service, its reply awaited (the call's own time-out bounds the wait).
    QDBusMessage Call(const QString& path, const char* interface, const char* method,
                      const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(service_, path, interface, method);
        call.setArguments(args);
        QDBusPendingCall pending = Host().asyncCall(call, 10000);
        QDBusPendingCallWatcher done(pending);
        QEventLoop loop;
        QObject::connect(&done, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        if (!pending.isFinished()) {
            loop.exec();
        }
        return pending.reply();
    }

    QVariant ItemProperty(const char* name) {
        const QDBusMessage reply =
            Call(path_, "org.freedesktop.DBus.Properties", "Get", {kItemInterface, name});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    std::vector<RemoteItem> MenuItems() {
        const QDBusMessage reply = Call(menuPath_, kMenuInterface, "GetLayout", {0, -1, QStringList()});
        std::vector<RemoteItem> items;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            ADD_FAILURE() << "GetLayout: " << reply.errorMessage().toStdString();
            return items;
        }
        CollectItems(reply.arguments()[1].value<QDBusArgument>(), items, true);
        return items;
    }

    // A click on a menu item as the host sends it; the host expects no answer.
    void ClickMenuItem(const QString& label) {
        for (const RemoteItem& item : MenuItems()) {
            if (item.label() == label) {
                QDBusMessage event =
                    QDBusMessage::createMethodCall(service_, menuPath_, kMenuInterface, "Event");
                event.setArguments(
                    {item.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
                ASSERT_TRUE(Host().send(event));
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << label.toStdString();
    }

    void ShowThenHideToTheTray() {
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        window_.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!window_.isVisible(), 10000);
    }

    static inline QThread* watcherThread_ = nullptr;
    static inline StandInWatcher* watcher_ = nullptr;
    static inline Registrations* registrations_ = nullptr;

    MainWindow window_;
    std::unique_ptr<TrayIcon> tray_;
    QString service_;
    QString path_;
    QString menuPath_;
};

TEST_F(TraySniTest, ActivateBringsTheHiddenWindowBackAndADoubleClickLeavesItShown) {
    MakeTray();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    struct Case {
        const char* method;
        int calls;  // a double-click reaches the item as two activations
        bool shows;
    };
    for (const Case& c :
         {Case{"Activate", 1, true}, Case{"Activate", 2, true}, Case{"SecondaryActivate", 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.method << " x" << c.calls);
        ShowThenHideToTheTray();
        shownByUser = false;
        for (int call = 0; call < c.calls; ++call) {
            const QDBusMessage reply = Call(path_, kItemInterface, c.method, {0, 0});
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        }
        // The reply comes after the item has handed the activation on.
        EXPECT_EQ(window_.isVisible(), c.shows);
        EXPECT_EQ(shownByUser, c.shows);
        if (c.shows) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
            EXPECT_FALSE(window_.isMinimized());
        }
    }
}

TEST_F(TraySniTest, TheItemOffersTheMenuAndItsItemsAct) {
    MakeTray();
    menuPath_ = ItemProperty("Menu").value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath_.isEmpty());
    EXPECT_FALSE(ItemProperty("ItemIsMenu").toBool()) << "a host would open the menu in place of Activate";

    std::vector<RemoteItem> items = MenuItems();
    QStringList labels;
    for (const RemoteItem& item : items) {
        labels << item.label();
    }
    EXPECT_EQ(labels, (QStringList{"Show Quillon", "Check all proxies", "Use Quillon for the whole desktop",
                                   "", "Exit"}));
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[2].properties.value("toggle-type").toString(), "checkmark");
    EXPECT_EQ(items[2].properties.value("toggle-state").toInt(), 0);
    EXPECT_FALSE(items[2].properties.value("enabled", true).toBool())
        << "until a desktop's settings are found";
    EXPECT_EQ(tray_->desktopProxyAction().toolTip(), "No desktop proxy settings were found");
    for (int other : {0, 1, 4}) {
        EXPECT_TRUE(items[other].properties.value("enabled", true).toBool()) << other;
    }

    // The switch's state reaches the host, and the host's click comes back as the user's.
    tray_->SetDesktopProxyState(true, true, QString());
    items = MenuItems();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[2].properties.value("toggle-state").toInt(), 1);
    EXPECT_TRUE(items[2].properties.value("enabled", true).toBool());
    QSignalSpy toggled(&tray_->desktopProxyAction(), &QAction::triggered);
    ClickMenuItem("Use Quillon for the whole desktop");
    QTRY_COMPARE_WITH_TIMEOUT(toggled.count(), 1, 10000);
    EXPECT_EQ(toggled[0][0].toBool(), false);

    ShowThenHideToTheTray();
    ClickMenuItem("Show Quillon");
    QTRY_VERIFY_WITH_TIMEOUT(window_.isVisible(), 10000);
    EXPECT_TRUE(shownByUser);

    // A record below the lowest port a proxy may have fails at once, without the network.
    InstallProxyList({MakeProxyRecord("127.0.0.9", 9)});
    ClickMenuItem("Check all proxies");
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            for (const FailureNote& note : LastCheckFailures()) {
                if (note.host == "127.0.0.9") {
                    return true;
                }
            }
            return false;
        },
        20000))
        << "the batch tested the list";
    EXPECT_TRUE(QTest::qWaitFor([] { return !LocalIdentityPending(); }, 10000));

    // Exit ends the window as Escape does: no question.
    QSignalSpy finished(&window_, &QDialog::finished);
    ModalWatch watch;
    ClickMenuItem("Exit");
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    EXPECT_EQ(finished[0][0].toInt(), QDialog::Rejected);
    EXPECT_TRUE(watch.boxes().empty());
    EXPECT_FALSE(window_.isVisible());
}

}  // namespace

#include "tray_sni_test.moc"
