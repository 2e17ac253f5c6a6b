// The list page's tests and dialogs against real peers on loopback: "Test anonymity" and "Force
// to be valid" through a real tinyproxy, the wait box that keeps the program responsive while a
// test waits and whose Cancel ends the wait for a silent proxy or a missing network at once,
// "Test URL..." with its three outcomes against a local origin and a tinyproxy that
// passes or blocks, the name resolution's progress and abort, and "Test all proxies", which
// closes the options dialog as its OK button does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "checking/check_all.h"
#include "checking/connect_back.h"
#include "checking/local_identity.h"
#include "checking/proxy_tester.h"
#include "checking/url_block.h"
#include "gui_app.h"
#include "listing/list_texts.h"
#include "listing/name_resolution.h"
#include "net/socket.h"
#include "page_driver.h"
#include "shell/identity_lookup.h"
#include "shell/options_dialog.h"
#include "shell/servers_page.h"
#include "shell/shell_messages.h"
#include "shell/test_runs.h"
#include "shell/wait_box.h"
#include "state/flags.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStablePage = "A page that stays the same.\n";

ProxyRecord Record(const std::string& host, int port, bool responding, bool anonymous = false) {
    ProxyRecord record = MakeProxyRecord(host, port);
    record.responding = responding;
    record.anonymous = anonymous;
    return record;
}

bool SameRecord(const ProxyRecord& a, const ProxyRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class PageDialogsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        origin_ = new HttpServer("127.0.0.5", [](const HttpRequest& request) {
            if (request.requestLine == "GET /stable HTTP/1.0") {
                return HttpServer::Response(kStablePage);
            }
            if (request.requestLine == "GET /changing HTTP/1.0") {
                static std::atomic<int> visits{0};
                return HttpServer::Response("Counter page\nvisit " + std::to_string(++visits) + "\n");
            }
            return EchoResponse(request);
        });
        TinyproxyOptions passing;
        passing.listen = "127.0.0.2";
        passing.bind = "127.0.0.2";
        passing_ = new Tinyproxy(passing);
        // A proxy that answers every request for the origin's host with its own error page. It may
        // read its filter as "nobody", so the file is open to all.
        filterDir_ = new TempDir;
        chmod(filterDir_->path().c_str(), 0755);
        const std::string filter = filterDir_->File("filter");
        WriteFileText(filter, "127.0.0.5\n");
        chmod(filter.c_str(), 0644);
        TinyproxyOptions blocking;
        blocking.listen = "127.0.0.3";
        blocking.extraLines = {"Filter \"" + filter + "\""};
        blocking_ = new Tinyproxy(blocking);
    }
    static void TearDownTestSuite() {
        delete blocking_;
        delete filterDir_;
        delete passing_;
        delete origin_;
    }
    void SetUp() override {
        GuiApp();
        testingInProgress = false;
        TimeOut = 5;
        AnonymityTestVia = 0;
        AnonTextURL.Set(origin_->Url("anon"));
        AnonTestSignature.Set("client: ");
        OverrideHost = 1;
        OverrideLocalHost.Set("quillon-test-desk");
        OverrideIP = 1;
        OverrideLocalIP.Set("127.0.0.1");
        SetUserMessages(&messages_);
    }
    void TearDown() override {
        quitFlag = false;
        SetRouteProbeAddress(0);
        page_.reset();
        SetUserMessages(nullptr);
        EXPECT_TRUE(WaitUntil([] { return !testingInProgress; }, 20s));
        EXPECT_TRUE(WaitUntil([] { return ConnectBackReadersRunning() == 0; }, 5s));
        InstallProxyList({});
    }

    ServersPage& OpenPage(const std::vector<ProxyRecord>& records) {
        InstallProxyList(records);
        page_ = std::make_unique<ServersPage>();
        page_->resize(700, 400);
        page_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        return *page_;
    }
    QTableView* View() { return ListView(*page_); }

    static HttpServer* origin_;
    static Tinyproxy* passing_;
    static TempDir* filterDir_;
    static Tinyproxy* blocking_;
    ShellMessages messages_;
    std::unique_ptr<ServersPage> page_;
};

HttpServer* PageDialogsTest::origin_;
Tinyproxy* PageDialogsTest::passing_;
TempDir* PageDialogsTest::filterDir_;
Tinyproxy* PageDialogsTest::blocking_;

// The wait boxes that came up, by their text.
ModalAnswerer::Other NoteWaitBoxes(QStringList& texts) {
    return [&texts](QWidget* window, bool fresh) {
        if (auto* text = window->findChild<QLabel*>("waitText"); text != nullptr && fresh) {
            texts << text->text();
        }
    };
}

TEST_F(PageDialogsTest, TestAnonymityAndForceToBeValid) {
    ProxyRecord working = Record("127.0.0.2", passing_->port(), true, true);
    working.pingMs = 70;
    const int closed = FreePort("127.0.0.9");
    const QString passing = QString("127.0.0.2:%1").arg(passing_->port());
    struct Case {
        const char* name;
        const char* item;
        ProxyRecord record;
        bool tested;  // a wait box came up and the test ran
        bool responding, anonymous;
        bool pingIsNoAnswer;
        QStringList boxes;
        // This machine's address as the verdict knows it; the origin sees the proxy come from
        // 127.0.0.2.
        const char* localIp = "127.0.0.1";
    };
    for (const Case& c : {
             Case{"test anonymity of a real proxy",
                  "Test anonymity",
                  Record("127.0.0.2", passing_->port(), false),
                  true,
                  true,
                  true,
                  false,
                  {"The proxy server " + passing + " works and is anonymous."}},
             Case{"test anonymity of a proxy that shows this machine's address",
                  "Test anonymity",
                  Record("127.0.0.2", passing_->port(), false),
                  true,
                  true,
                  false,
                  false,
                  {"The proxy server " + passing + " works, but it is not anonymous."},
                  "127.0.0.2"},
             Case{"test anonymity of a closed port",
                  "Test anonymity",
                  Record("127.0.0.9", closed, true),
                  true,
                  false,
                  false,
                  true,
                  {QString("The proxy server 127.0.0.9:%1 does not work (refused).").arg(closed)}},
             Case{"force a real proxy that did not respond",
                  "Force to be valid",
                  Record("127.0.0.2", passing_->port(), false),
                  true,
                  true,
                  false,
                  true,
                  {}},
             Case{"force a host that does not resolve",
                  "Force to be valid",
                  Record("bad host!", 8080, false),
                  true,
                  false,
                  false,
                  true,
                  {}},
             Case{"force a responding proxy", "Force to be valid", working, false, true, true, false, {}},
         }) {
        SCOPED_TRACE(c.name);
        OverrideLocalIP.Set(c.localIp);
        ServersPage& page = OpenPage({Record("10.0.0.1", 80, true), c.record});
        ClickRow(View(), 1);
        const std::size_t originRequests = origin_->Requests().size();
        QStringList waits;
        ModalAnswerer answerer(NoteWaitBoxes(waits));
        MenuAction(page, c.item)->trigger();
        EXPECT_EQ(answerer.Texts(), c.boxes);
        for (const ShownBox& box : answerer.boxes()) {
            EXPECT_EQ(box.caption, "Quillon");
            EXPECT_EQ(box.icon, QMessageBox::Information);
        }
        EXPECT_EQ(AnonymityTestVia, 0) << "the test mode is as it was";
        const ProxyRecord after = CopyProxyList()[1];
        if (!c.tested) {
            EXPECT_TRUE(waits.isEmpty());
            EXPECT_TRUE(SameRecord(after, c.record)) << "nothing changes";
            continue;
        }
        EXPECT_EQ(waits,
                  QStringList({QString("Testing proxy server: %1\nPlease, stand by...").arg(c.record.host)}));
        EXPECT_EQ(after.responding, c.responding);
        EXPECT_EQ(after.anonymous, c.anonymous);
        EXPECT_EQ(after.pingMs == kNoAnswerMs, c.pingIsNoAnswer);
        EXPECT_EQ(Cell(View(), 1, 5), c.responding ? "yes" : "no") << "refilled";
        EXPECT_EQ(SelectedRows(View()), std::vector<int>({1})) << "the tested row is shown selected";
        if (std::string(c.item) == "Force to be valid") {
            EXPECT_EQ(origin_->Requests().size(), originRequests) << "a forced proxy is not asked anything";
        }
    }
}

TEST_F(PageDialogsTest, TheWaitBoxKeepsTheProgramResponsive) {
    // A proxy that holds the test's request until the program has shown, five times over, that
    // it still repaints its list; a program that froze for the test would never let it go.
    std::atomic<bool> release{false};
    ScriptedServer held("127.0.0.6", [&](net::Socket& connection, const std::atomic<bool>& stopping) {
        ReadRequestHead(connection, 5000);
        while (!release && !stopping) {
            std::this_thread::sleep_for(5ms);
        }
        SendText(connection, "HTTP/1.0 200 OK\r\n\r\nno signature here\n");
    });
    TimeOut = 60;  // the proxy, not the deadline, ends the test
    ServersPage& page = OpenPage({Record("127.0.0.6", held.port(), false)});
    ClickRow(View(), 0);
    QStringList texts;
    int buttons = -1;
    int repaintsWhileHeld = 0;
    {
        ModalAnswerer answerer([&](QWidget* window, bool fresh) {
            auto* text = window->findChild<QLabel*>("waitText");
            if (text == nullptr) {
                return;
            }
            if (fresh) {
                texts << text->text();
                buttons = static_cast<int>(window->findChildren<QAbstractButton*>().size());
            }
            if (held.Accepted() == 0 || release) {
                return;
            }
            {
                ProxyListLock lock;  // what each cell of a repaint takes
            }
            View()->viewport()->repaint();
            if (++repaintsWhileHeld == 5) {
                release = true;
            }
        });
        MenuAction(page, "Test anonymity")->trigger();
        release = true;
    }
    EXPECT_EQ(texts, QStringList({QString("Testing proxy server: 127.0.0.6\nPlease, stand by...")}));
    EXPECT_EQ(buttons, 1) << "the box has its Cancel button only";
    EXPECT_EQ(repaintsWhileHeld, 5);
    const ProxyRecord after = CopyProxyList()[0];
    EXPECT_TRUE(after.tested);
    EXPECT_FALSE(after.responding) << "no signature in the reply";

    // Escape before the test starts closes the box, and nothing is tested.
    SilentServer silent("127.0.0.6");
    const ProxyRecord before = Record("127.0.0.6", silent.port(), false);
    InstallProxyList({before});
    page.FillList();
    ClickRow(View(), 0);
    texts.clear();
    ModalAnswerer escaper([&](QWidget* window, bool fresh) {
        if (auto* text = window->findChild<QLabel*>("waitText"); text != nullptr && fresh) {
            texts << text->text();
            QTest::keyClick(window, Qt::Key_Escape);
        }
    });
    MenuAction(page, "Test anonymity")->trigger();
    EXPECT_EQ(texts.size(), 1);
    EXPECT_TRUE(silent.NothingConnectedBefore("127.0.0.7")) << "the proxy was not contacted";
    EXPECT_TRUE(SameRecord(CopyProxyList()[0], before));
    EXPECT_TRUE(escaper.boxes().empty());
}

bool SameList(const std::vector<ProxyRecord>& a, const std::vector<ProxyRecord>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameRecord);
}

// Cancel on a single test's wait box while the test waits for a proxy that accepts and never
// answers: the command returns at once and says nothing, and the list keeps what it held when the
// box came up, also once the test, which runs on, has ended.
TEST_F(PageDialogsTest, CancelEndsTheWaitAtOnceAndKeepsTheRecord) {
    TimeOut = 30;  // each step of the test would wait this long for the silent proxy
    const QString urlTitle = "Test if URL is blocked by selected proxy server";
    for (const char* item : {"&Add...", "&Edit...", "Test anonymity", "Test URL..."}) {
        SCOPED_TRACE(item);
        std::vector<ProxyRecord> atBox;
        QElapsedTimer sinceCancel;
        {
            SilentServer silent("127.0.0.6");
            ServersPage& page = OpenPage({Record("127.0.0.6", silent.port(), true, true)});
            ClickRow(View(), 0);
            ModalAnswerer answerer([&](QWidget* window, bool fresh) {
                if (fresh && window->windowTitle() == "Add proxy") {
                    Retype(window, "address", "127.0.0.6");
                    Retype(window, "port", QString::number(silent.port()));
                    PressOkLater(window);
                    return;
                }
                if (fresh && window->windowTitle() == urlTitle) {
                    Retype(window, "url", QString::fromStdString(origin_->Url("stable")));
                    PressOkLater(window);
                    return;
                }
                if (window->findChild<QLabel*>("waitText") == nullptr) {
                    return;
                }
                if (fresh) {
                    atBox = CopyProxyList();  // the test starts after the box shows
                }
                if (silent.Accepted() == 0 || sinceCancel.isValid()) {
                    return;  // not yet waiting for the proxy, or cancelled already
                }
                sinceCancel.start();
                QAbstractButton* cancel = ButtonNamed(window, "Cancel");
                if (cancel == nullptr) {
                    ADD_FAILURE() << "the wait box has no Cancel button";
                }
                ClickLater(cancel);
            });
            MenuAction(page, item)->trigger();
            ASSERT_TRUE(sinceCancel.isValid()) << "the test waited for the proxy";
            EXPECT_LT(sinceCancel.elapsed(), 5000) << "the wait ended at once";
            EXPECT_TRUE(answerer.boxes().empty()) << answerer.Texts().join("|").toStdString();
            ASSERT_FALSE(atBox.empty());
            EXPECT_TRUE(SameList(CopyProxyList(), atBox)) << "the record keeps what it had";
            EXPECT_EQ(View()->model()->rowCount(), static_cast<int>(atBox.size()));
        }
        // The proxy has gone, and with it the test's wait: the test ends, and writes nothing.
        EXPECT_TRUE(WaitUntil([] { return WaitJobsRunning() == 0; }, 20s));
        EXPECT_TRUE(SameList(CopyProxyList(), atBox)) << "the test, run to its end, dropped its result";
    }
}

// Without a network the test waits for this machine's address: for TimeOut seconds at most, and
// no longer than until the user closes its box (Escape, the window closed, Cancel).
TEST_F(PageDialogsTest, WithoutANetworkTheTestEndsWithTheBoxOrAfterTimeOut) {
    // No network: no route leaves the machine and the host name does not resolve.
    SetRouteProbeAddress(Loopback("127.0.0.2"));
    OverrideIP = 0;
    OverrideLocalHost.Set("bad host!");  // refused by the resolver without asking any server
    const ProxyRecord before = Record("127.0.0.9", FreePort("127.0.0.9"), true, true);
    // A test that waited on would hold this one for good: quitting frees it, and fails it.
    bool heldOn = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        heldOn = true;
        quitFlag = true;
    });
    struct Case {
        const char* name;
        int timeOut;
        std::function<void(QWidget*)> close;  // nothing: the box is left alone
    };
    for (const Case& c : {
             Case{"Escape", 60, [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); }},
             Case{"the window closed", 60, [](QWidget* box) { box->close(); }},
             Case{"Cancel", 60, [](QWidget* box) { ClickLater(ButtonNamed(box, "Cancel")); }},
             Case{"TimeOut passes", 1, nullptr},
         }) {
        SCOPED_TRACE(c.name);
        TimeOut = c.timeOut;
        localHostName.Set("");
        heldOn = false;
        ServersPage& page = OpenPage({before});
        ClickRow(View(), 0);
        QElapsedTimer sinceClose;
        ModalAnswerer answerer([&](QWidget* window, bool) {
            if (window->findChild<QLabel*>("waitText") == nullptr || !c.close || sinceClose.isValid() ||
                localHostName.Get() != "bad host!") {
                return;  // not the box, or the test is not yet looking for this machine
            }
            sinceClose.start();
            c.close(window);
        });
        rescue.start(20000);
        MenuAction(page, "Test anonymity")->trigger();
        rescue.stop();
        EXPECT_FALSE(heldOn);
        quitFlag = false;
        if (c.close) {
            ASSERT_TRUE(sinceClose.isValid());
            EXPECT_LT(sinceClose.elapsed(), 5000) << "the wait ended at once";
        }
        EXPECT_TRUE(answerer.boxes().empty()) << "the test says nothing";
        EXPECT_TRUE(WaitUntil([] { return WaitJobsRunning() == 0; }, 5s)) << "the test stopped looking";
        EXPECT_TRUE(SameRecord(CopyProxyList()[0], before));
    }
}

TEST_F(PageDialogsTest, TestUrlOutcomes) {
    const std::string stable = origin_->Url("stable");
    const std::string changing = origin_->Url("changing");
    const ProxyRecord passing = Record("127.0.0.2", passing_->port(), false);
    const ProxyRecord passingWorking = Record("127.0.0.2", passing_->port(), true);
    const ProxyRecord blocking = Record("127.0.0.3", blocking_->port(), true);
    const QString outOfRange = "Please enter an integer between 10 and 8000.";
    struct Case {
        const char* name;
        ProxyRecord record;
        bool selected;
        std::string url;
        QStringList counts;  // typed each time the dialog comes up; then Cancel
        std::vector<ShownBox> boxes;
        bool tested;
        bool responding;
    };
    const std::vector<Case> cases = {
        {"delivered", passing, true, stable, {"100"}, {}, true, true},
        {"blocked by an error page", blocking, true, stable, {"100"}, {}, true, false},
        {"a page that changes",
         passingWorking,
         true,
         changing,
         {"100"},
         {{"Quillon", kContentChangesText, QMessageBox::Critical}},
         true,
         true},
        {"a URL whose host does not resolve",
         passingWorking,
         true,
         "http://bad host!/x",
         {"100"},
         {{"Quillon", kUrlNotValidText, QMessageBox::Warning}},
         false,
         true},
        {"a count below 10, then 100",
         passing,
         true,
         stable,
         {"5", "100"},
         {{"Quillon", outOfRange, QMessageBox::Warning}},
         true,
         true},
        {"a count above 8000, then Cancel",
         passing,
         true,
         stable,
         {"8001"},
         {{"Quillon", outOfRange, QMessageBox::Warning}},
         false,
         false},
        {"no row selected",
         passing,
         false,
         stable,
         {"100"},
         {{"Quillon", kSelectServerFirstText, QMessageBox::Critical}},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServersPage& page = OpenPage({Record("10.0.0.1", 80, true), c.record});
        ClickRow(View(), 1);
        if (!c.selected) {
            // Unselected with the keyboard: the menu still offers the command.
            QTest::keyClick(View(), Qt::Key_Space, Qt::ControlModifier);
            ASSERT_TRUE(SelectedRows(View()).empty());
        }
        int dialogs = 0;
        QStringList waits;
        ModalAnswerer answerer([&](QWidget* window, bool fresh) {
            if (!fresh) {
                return;
            }
            if (auto* text = window->findChild<QLabel*>("waitText")) {
                waits << text->text();
                return;
            }
            if (window->windowTitle() != "Test if URL is blocked by selected proxy server") {
                return;
            }
            if (dialogs < c.counts.size()) {
                if (dialogs == 0) {
                    Retype(window, "url", QString::fromStdString(c.url));
                    EXPECT_EQ(window->findChild<QLineEdit*>("checkFirst")->text(), "100") << "at first";
                }
                Retype(window, "checkFirst", c.counts[dialogs]);
                PressOkLater(window);
            } else {
                PressCancelLater(window);
            }
            ++dialogs;
        });
        MenuAction(page, "Test URL...")->trigger();
        ASSERT_EQ(answerer.boxes().size(), c.boxes.size()) << answerer.Texts().join("|").toStdString();
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(answerer.boxes()[i].caption, c.boxes[i].caption);
            EXPECT_EQ(answerer.boxes()[i].text, c.boxes[i].text);
            EXPECT_EQ(answerer.boxes()[i].icon, c.boxes[i].icon);
        }
        const ProxyRecord after = CopyProxyList()[1];
        EXPECT_EQ(after.responding, c.responding);
        if (c.tested) {
            EXPECT_EQ(waits, QStringList({kTestingUrlText}));
            EXPECT_EQ(Cell(View(), 1, 5), c.responding ? "yes" : "no") << "refilled";
            EXPECT_EQ(SelectedRows(View()), std::vector<int>({1}));
            EXPECT_EQ(std::string(after.ipText), c.record.host) << "the address was refreshed";
        } else {
            EXPECT_TRUE(SameRecord(after, c.record)) << "no test was made";
        }
    }
}

// Names of the test's own: 127.0.0.N is host-N.test, except 127.0.0.2, whose name leads
// elsewhere. The reverse lookup of 127.0.0.4 waits until the test lets it go.
class HeldNames : public NameService {
public:
    bool NameOf(uint32_t address, std::string& name) override {
        const std::string dotted = net::DottedAddress(address);
        if (dotted == "127.0.0.4") {
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait_for(lock, 30s, [this] { return release_; });
        }
        name = dotted == "127.0.0.2" ? "elsewhere.test"
                                     : "host-" + dotted.substr(dotted.rfind('.') + 1) + ".test";
        return true;
    }
    bool AddressOf(const std::string& name, uint32_t& address, std::string& officialName) override {
        if (name == "elsewhere.test") {
            address = net::ParseAddress("127.0.0.99");
        } else {
            address = net::ParseAddress(("127.0.0." + name.substr(5, name.size() - 10)).c_str());
        }
        officialName = name;
        return true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

TEST_F(PageDialogsTest, NameResolutionShowsProgressAndStopsOnAbort) {
    std::vector<ProxyRecord> list;
    for (int i = 1; i <= 10; ++i) {
        list.push_back(MakeProxyRecord("127.0.0." + std::to_string(i), 80 + i));
    }
    ServersPage& page = OpenPage(list);
    auto names = std::make_shared<HeldNames>();
    page.SetResolveStarter([names] {
        resolveAbort = false;
        resolveDone = false;
        std::thread([names] { ResolveNamesWorker(*names); }).detach();
        return ListStatus::Done;
    });
    std::set<QString> titles;
    bool abortPressed = false;
    bool abortDisabled = false;
    ModalAnswerer answerer([&](QWidget* window, bool) {
        titles.insert(window->windowTitle());
        auto* abort = window->findChild<QPushButton*>("abort");
        if (abort == nullptr) {
            return;
        }
        if (window->windowTitle() == "Resolving names (3/10), please wait..." && !abortPressed) {
            abortPressed = true;
            ClickLater(abort);
        }
        if (window->windowTitle() == kAbortingText && !abort->isEnabled() && !abortDisabled) {
            abortDisabled = true;
            names->Release();  // the lookup in progress ends; the worker looks at no further record
        }
    });
    MenuAction(page, "Get &host names for all IPs")->trigger();
    names->Release();
    EXPECT_TRUE(titles.count(kResolvingText)) << "the first title";
    EXPECT_TRUE(titles.count("Resolving names (3/10), please wait..."));
    EXPECT_TRUE(abortDisabled);
    std::vector<std::string> hosts;
    for (const ProxyRecord& record : CopyProxyList()) {
        hosts.push_back(record.host);
    }
    EXPECT_EQ(hosts,
              std::vector<std::string>({"host-1.test", "127.0.0.2", "host-3.test", "host-4.test", "127.0.0.5",
                                        "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9", "127.0.0.10"}));
    EXPECT_EQ(Cell(View(), 0, 1), "host-1.test") << "refilled";
    EXPECT_EQ(Cell(View(), 0, 3), "0.0.0.0") << "the IP address column is not touched";
    EXPECT_TRUE(answerer.boxes().empty());

    // An empty list, with the system's own name service: the dialog closes at its first tick.
    ServersPage& empty = OpenPage({});
    ModalAnswerer watcher;
    MenuAction(empty, "Get &host names for all IPs")->trigger();
    EXPECT_EQ(watcher.windows(), QStringList({kResolvingText}));
    EXPECT_TRUE(CopyProxyList().empty());
}

TEST_F(PageDialogsTest, TestAllProxiesClosesTheDialogAsOkDoes) {
    PortNo = 8088;
    LocalAnonPort = 8081;
    InstallProxyList({Record("127.0.0.9", 9, false)});
    OptionsDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Retype(&dialog, "timeOut", "7");
    auto* tabs = dialog.findChild<QTabWidget*>();
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    auto* page = dynamic_cast<ServersPage*>(tabs->currentWidget());
    ASSERT_NE(page, nullptr);
    ModalAnswerer answerer;
    MenuAction(*page, "&Test all proxies")->trigger();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(TimeOut, 7) << "the General page was applied";
    EXPECT_TRUE(WaitUntil(
        [] {
            for (const FailureNote& note : LastCheckFailures()) {
                if (note.host == "127.0.0.9" && note.failure == TestFailure::PortTooLow) {
                    return true;
                }
            }
            return false;
        },
        20s))
        << "the batch tested the list";
    EXPECT_TRUE(answerer.boxes().empty());
    EXPECT_TRUE(QTest::qWaitFor([] { return !LocalIdentityPending(); }, 10000));
}

}  // namespace
