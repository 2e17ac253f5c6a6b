// The proxy list page over a real list, driven through its real widgets: rows, columns and
// discs, the menu's enabling by clicks, the editing commands with their dialogs, confirmations
// and the selection after a deletion, the refusals while a batch runs, import and export through
// the file dialog with what each says and the folder it starts in, and a long list that opens
// without reading every record.
#include "shell/servers_page.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checking/check_all.h"
#include "gui_app.h"
#include "listing/list_texts.h"
#include "page_driver.h"
#include "shell/list_sources_dialog.h"
#include "shell/proxy_table_model.h"
#include "shell/shell_messages.h"
#include "state/flags.h"
#include "state/ordering.h"
#include "state/proxy_health.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace {

ProxyRecord Record(const std::string& host, int port, bool responding, bool anonymous = false,
                   bool enabled = true) {
    ProxyRecord record = MakeProxyRecord(host, port);
    record.responding = responding;
    record.anonymous = anonymous;
    record.enabled = enabled;
    return record;
}

std::vector<std::string> Hosts(const std::vector<ProxyRecord>& records) {
    std::vector<std::string> hosts;
    for (const ProxyRecord& record : records) {
        hosts.push_back(record.host);
    }
    return hosts;
}

// The colour a status disc is painted in, read at its centre.
std::string DiscColour(const QVariant& decoration) {
    const QImage image = decoration.value<QPixmap>().toImage();
    if (image.isNull()) {
        return "none";
    }
    const QColor colour = image.pixelColor(image.width() / 2, image.height() / 2);
    if (colour.red() > colour.green() + 40) {
        return "red";
    }
    if (colour.green() > colour.red() + 40) {
        return "green";
    }
    return "grey";
}

std::string DiscOfRow(QTableView* view, int row) {
    return DiscColour(view->model()->index(row, 0).data(Qt::DecorationRole));
}

class ServersPageTest : public testing::Test {
protected:
    void SetUp() override {
        GuiApp();
        testingInProgress = false;
        // The single tests that "Add" and "Edit" run meet closed ports on loopback only, and ask
        // the system nothing about this machine.
        TimeOut = 2;
        AnonymityTestVia = 2;
        OverrideHost = 1;
        OverrideLocalHost.Set("quillon-test-desk");
        OverrideIP = 1;
        OverrideLocalIP.Set("127.0.0.1");
        SetUserMessages(&messages_);
    }
    void TearDown() override {
        SetUserMessages(nullptr);
        testingInProgress = false;
        page_.reset();
        InstallProxyList({});
        ClearProxyAccess();
    }

    // The page on the screen over `records`, as the options dialog shows it.
    ServersPage& OpenPage(const std::vector<ProxyRecord>& records, QSize size = QSize(700, 400)) {
        InstallProxyList(records);
        page_ = std::make_unique<ServersPage>();
        page_->resize(size);
        page_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        return *page_;
    }
    QTableView* View() { return ListView(*page_); }
    void Choose(const QString& item) {
        QAction* action = MenuAction(*page_, item);
        ASSERT_NE(action, nullptr) << item.toStdString();
        action->trigger();
    }

    ShellMessages messages_;
    std::unique_ptr<ServersPage> page_;
};

TEST_F(ServersPageTest, RowIShowsRecordIWithItsDiscAndColumns) {
    ProxyRecord working = Record("127.0.0.2", 3128, true, true);
    CopyField(working.ipText, "127.0.0.2");
    working.pingMs = 41;
    working.inUse = 2;
    ProxyRecord disabled = Record("proxy.lan", 8000, true, false, false);
    disabled.pingMs = 212;
    ProxyRecord silent = Record("127.0.0.5", 80, false);
    silent.pingMs = 99999;
    const ProxyRecord silentDisabled = Record("127.0.0.6", 81, false, false, false);
    const ProxyRecord fresh = MakeProxyRecord("fresh.example", 8080);
    OpenPage({working, disabled, silent, silentDisabled, fresh});
    QTableView* view = View();

    QStringList headings;
    for (int column = 0; column < view->model()->columnCount(); ++column) {
        headings << view->model()->headerData(column, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headings,
              QStringList({"*", "host name", "port", "IP address", "ping", "working", "anon", "xfers"}));

    struct Row {
        std::string disc;
        QStringList texts;  // columns 1 to 7
    };
    const std::vector<Row> rows = {
        {"green", {"127.0.0.2", "3128", "127.0.0.2", "41", "yes", "yes", "2"}},
        {"grey", {"proxy.lan", "8000", "0.0.0.0", "212", "yes", "no", "0"}},
        {"red", {"127.0.0.5", "80", "0.0.0.0", "99999", "no", "no", "0"}},
        {"red", {"127.0.0.6", "81", "0.0.0.0", "0", "no", "no", "0"}},
        {"red", {"fresh.example", "8080", "0.0.0.0", "0", "no", "no", "0"}},
    };
    ASSERT_EQ(view->model()->rowCount(), static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        EXPECT_EQ(DiscOfRow(view, row), rows[row].disc) << "row " << row;
        EXPECT_TRUE(Cell(view, row, 0).isEmpty()) << "the disc column has no text";
        QStringList texts;
        for (int column = 1; column < ProxyTableModel::kColumnCount; ++column) {
            texts << Cell(view, row, column);
        }
        EXPECT_EQ(texts, rows[row].texts) << "row " << row;
    }

    // The widths are shares of the table's width when the page first showed.
    const int width = view->viewport()->width();
    for (int column = 0; column < ProxyTableModel::kColumnCount; ++column) {
        EXPECT_EQ(view->columnWidth(column), width * kProxyColumns[column].share / 69) << column;
    }

    // A click on a heading neither sorts nor selects.
    QHeaderView* header = view->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    EXPECT_EQ(Cell(view, 0, 1), "127.0.0.2");
    EXPECT_EQ(Cell(view, 4, 1), "fresh.example");
    EXPECT_TRUE(SelectedRows(view).empty());

    // A click selects the whole row, and so does a further row with Ctrl.
    ClickRow(view, 2);
    ClickRow(view, 4, Qt::ControlModifier);
    EXPECT_EQ(SelectedRows(view), std::vector<int>({2, 4}));
    EXPECT_EQ(view->selectionModel()->selectedIndexes().size(), 2 * ProxyTableModel::kColumnCount);
    EXPECT_EQ(page_->GetFirstSelected(), 2);
    EXPECT_TRUE(listPageOpen) << "nothing re-sorts the list while the page exists";
    page_.reset();
    EXPECT_FALSE(listPageOpen);
}

// What live health noted of a proxy, which no column shows, is in its row's tooltip.
TEST_F(ServersPageTest, ARowsTooltipTellsTheFailuresLiveHealthNoted) {
    DemoteAfterFailures = 3;
    ClearProxyHealth();
    std::vector<ProxyRecord> list = {Record("127.0.0.2", 3128, true), Record("127.0.0.3", 8080, true),
                                     Record("127.0.0.4", 80, true)};
    for (ProxyRecord& record : list) {
        record.address = Loopback(record.host);
    }
    OpenPage(list);
    NoteProxyFailure(list[0].address, 3128, "refused");
    for (int i = 0; i < 3; ++i) {
        NoteProxyFailure(list[1].address, 8080, "closed without a reply");
    }
    QTableView* view = View();
    auto tip = [view](int row, int column) {
        return view->model()->index(row, column).data(Qt::ToolTipRole).toString().toStdString();
    };
    EXPECT_EQ(tip(0, 1), "1 failure in a row, the last: refused");
    EXPECT_EQ(tip(0, ProxyTableModel::kTransfers), tip(0, 1)) << "the whole row tells it";
    EXPECT_EQ(
        tip(1, 1),
        "Marked not working after 3 failures in a row, the last: closed without a reply. A re-check or a "
        "test brings it back once it works.");
    EXPECT_EQ(Cell(view, 1, ProxyTableModel::kWorking), "no");
    EXPECT_EQ(tip(2, 1), "");
    ClearProxyHealth();
}

// The page only reads the list to paint it: the list's generation stays as it was, so the relay
// does not rebuild what it derives from the list for the browser connections that follow.
TEST_F(ServersPageTest, PaintingTheRowsLeavesTheListsGenerationAlone) {
    std::vector<ProxyRecord> list;
    for (int i = 0; i < 30; ++i) {
        list.push_back(Record("10.0.0." + std::to_string(i), 8000 + i, true));
    }
    OpenPage(list);
    QTableView* view = View();
    auto* model = dynamic_cast<ProxyTableModel*>(view->model());
    ASSERT_NE(model, nullptr);
    auto generation = [] {
        ProxyReadLock lock;
        return ProxyList::Generation();
    };
    const uint64_t before = generation();
    model->Refill();
    view->viewport()->repaint();
    EXPECT_GT(model->HighestRowRead(), 0) << "the paint read the rows";
    EXPECT_EQ(generation(), before);
}

// Relay threads whose automatic sort waits for the list lock while the page opens: once the page
// is open they leave the list's order alone, so what a row showed is what its command acts on.
TEST_F(ServersPageTest, SortsWaitingWhileThePageOpensLeaveItsRowsAlone) {
    std::vector<ProxyRecord> list;
    for (int i = 0; i < 20; ++i) {
        ProxyRecord record = Record("10.0.0." + std::to_string(i), 8000 + i, true);
        record.pingMs = 1000 - i;  // a sort turns the list round
        list.push_back(record);
    }
    InstallProxyList(list);
    constexpr int kRelays = 8;
    std::vector<std::atomic<pid_t>> relayIds(kRelays);
    std::vector<std::thread> relays;
    QString toDelete;
    QString toDisable;
    {
        // Held as a relay's scan or a list command holds it: the sorts queue up behind it.
        ProxyListLock busy;
        for (int i = 0; i < kRelays; ++i) {
            relays.emplace_back([&relayIds, i] {
                relayIds[i] = gettid();
                SortProxyList();
            });
        }
        for (int i = 0; i < kRelays; ++i) {
            EXPECT_TRUE(WaitUntil([&] { return relayIds[i] != 0 && ThreadState(relayIds[i]) == 'S'; },
                                  std::chrono::seconds(10)))
                << "relay " << i << " waits for the lock";
        }
        page_ = std::make_unique<ServersPage>();
        page_->resize(700, 400);
        page_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        toDelete = Cell(View(), 5, 1);
        toDisable = Cell(View(), 6, 1);
    }
    for (std::thread& relay : relays) {
        relay.join();
    }
    EXPECT_EQ(toDelete, "10.0.0.5");
    EXPECT_EQ(toDisable, "10.0.0.6");
    QTableView* view = View();
    EXPECT_EQ(Cell(view, 5, 1), toDelete) << "the rows still show what the user chose from";
    EXPECT_EQ(Cell(view, 6, 1), toDisable);

    ModalAnswerer answerer({}, QMessageBox::Ok);
    ClickRow(view, 6);
    Choose("&Disable");
    ClickRow(view, 5);
    Choose("De&lete");
    std::vector<std::string> expected = Hosts(list);
    expected.erase(expected.begin() + 5);
    std::vector<ProxyRecord> after = CopyProxyList();
    EXPECT_EQ(Hosts(after), expected);
    for (const ProxyRecord& record : after) {
        EXPECT_EQ(record.enabled == 0, record.host == toDisable.toStdString()) << record.host;
    }
}

TEST_F(ServersPageTest, MenuFollowsClicksNotKeyMoves) {
    OpenPage({Record("10.0.0.1", 80, true), Record("10.0.0.2", 80, true), Record("10.0.0.3", 80, true)});
    QTableView* view = View();
    const QStringList singleRow = {"Force to be valid", "Test URL...", "Test anonymity", "&Edit..."};
    const QStringList anyRows = {"De&lete", "&Disable", "E&nable"};
    const QStringList always = {"&Add...",
                                "&Test all proxies",
                                "Delete non-&responding",
                                "Delete non-&anonymous",
                                "Delete &duplicate servers",
                                "Get &host names for all IPs",
                                "&Import proxy list...",
                                "Import from &address...",
                                "List &sources...",
                                "&Export all...",
                                "Export &anonymous..."};
    // The press of the right button opens the menu there; this closes it again.
    std::optional<QPoint> menuAt;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuAt = popup->pos();
            popup->close();
        }
    });
    closer.start(10);
    const QPoint row0 = view->visualRect(view->model()->index(0, 1)).center();

    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<int> selected;
        bool single, any;
    };
    const std::vector<Step> steps = {
        {"the page opens", [] {}, {}, false, false},
        {"a click on row 0", [&] { ClickRow(view, 0); }, {0}, true, true},
        {"Ctrl+click on row 2", [&] { ClickRow(view, 2, Qt::ControlModifier); }, {0, 2}, false, true},
        {"a click on row 1", [&] { ClickRow(view, 1); }, {1}, true, true},
        {"Shift+Down leaves the menu as the click left it",
         [&] { QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier); },
         {1, 2},
         true,
         true},
        {"a right click on row 0 keeps the selection and updates the menu",
         [&] {
             QTest::mousePress(view->viewport(), Qt::RightButton, {}, row0);
             QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, row0);
         },
         {1, 2},
         false,
         true},
        {"Ctrl+A selects every row, the menu stays",
         [&] { QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier); },
         {0, 1, 2},
         false,
         true},
        {"a click on row 2 alone", [&] { ClickRow(view, 2); }, {2}, true, true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(SelectedRows(view), step.selected) << step.name;
        for (const QString& item : singleRow) {
            EXPECT_EQ(MenuAction(*page_, item)->isEnabled(), step.single)
                << step.name << ": " << item.toStdString();
        }
        for (const QString& item : anyRows) {
            EXPECT_EQ(MenuAction(*page_, item)->isEnabled(), step.any)
                << step.name << ": " << item.toStdString();
        }
        for (const QString& item : always) {
            EXPECT_TRUE(MenuAction(*page_, item)->isEnabled()) << step.name << ": " << item.toStdString();
        }
    }
    ASSERT_TRUE(menuAt.has_value()) << "the right button opened the menu";
    EXPECT_EQ(*menuAt, view->viewport()->mapToGlobal(row0));

    // The button opens the same menu at its own top-left corner.
    menuAt.reset();
    auto* button = page_->findChild<QPushButton*>("menuButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "&Menu ->");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(menuAt.has_value());
    EXPECT_EQ(menuAt->x(), button->mapToGlobal(QPoint(0, 0)).x());
    bool noteShown = false;
    for (QLabel* label : page_->findChildren<QLabel*>()) {
        noteShown = noteShown || label->text() == "(or use right mouse button to access menu)";
    }
    EXPECT_TRUE(noteShown);
}

TEST_F(ServersPageTest, EnableAndDisableTurnTheDiscs) {
    OpenPage({Record("10.0.0.1", 80, true), Record("10.0.0.2", 80, true), Record("10.0.0.3", 80, false)});
    QTableView* view = View();
    ModalAnswerer answerer;
    ClickRow(view, 1);
    ClickRow(view, 2, Qt::ControlModifier);
    Choose("&Disable");
    std::vector<ProxyRecord> list = CopyProxyList();
    EXPECT_EQ(std::vector<int>({list[0].enabled, list[1].enabled, list[2].enabled}),
              std::vector<int>({1, 0, 0}));
    EXPECT_EQ(DiscOfRow(view, 1), "grey");
    EXPECT_EQ(DiscOfRow(view, 2), "red") << "a proxy that does not respond shows red, enabled or not";
    Choose("E&nable");
    list = CopyProxyList();
    EXPECT_EQ(std::vector<int>({list[0].enabled, list[1].enabled, list[2].enabled}),
              std::vector<int>({1, 1, 1}));
    EXPECT_EQ(DiscOfRow(view, 1), "green");
    EXPECT_EQ(SelectedRows(view), std::vector<int>({1, 2})) << "no refill";

    view->clearSelection();
    Choose("&Disable");
    list = CopyProxyList();
    EXPECT_EQ(std::vector<int>({list[0].enabled, list[1].enabled, list[2].enabled}),
              std::vector<int>({1, 1, 1}));
    EXPECT_TRUE(answerer.boxes().empty());
}

TEST_F(ServersPageTest, AddAndEditCheckTheirFields) {
    const std::string longHost(45, 'h');
    const int closed = FreePort("127.0.0.9");
    const QString closedText = QString::number(closed);
    struct Entry {
        std::optional<QString> address;  // nothing: leave as shown
        std::optional<QString> port;
    };
    struct Case {
        const char* name;
        std::vector<ProxyRecord> list;
        int selectedRow;  // -1: none
        std::function<void(ServersPage&)> command;
        // The dialog's address and port each time it comes up, for as many times as given.
        std::vector<std::pair<QString, QString>> shown;
        std::vector<Entry> entries;  // one for each time the dialog comes up; then Cancel
        QStringList boxes;
        std::vector<std::pair<std::string, int>> after;
        bool tested;
    };
    auto choose = [](const char* item) {
        return [item](ServersPage& page) { MenuAction(page, item)->trigger(); };
    };
    auto doubleClickBelowRows = [](ServersPage& page) {
        QTableView* view = ListView(page);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, view->viewport()->height() - 5));
    };
    const std::vector<Case> cases = {
        {"add: port 0, then 65536, then 65535",
         {Record("10.0.0.1", 80, true)},
         -1,
         choose("&Add..."),
         {{"", "8080"}},
         {{"127.0.0.9", "0"}, {std::nullopt, "65536"}, {std::nullopt, "65535"}},
         {"Please enter an integer between 1 and 65535.", "Please enter an integer between 1 and 65535."},
         {{"10.0.0.1", 80}, {"127.0.0.9", 65535}},
         true},
        {"add: host and port typed together into the address",
         {},
         -1,
         choose("&Add..."),
         {{"", "8080"}, {"127.0.0.9", "abc"}, {"127.0.0.9", "70000"}},
         {{"127.0.0.9:abc", std::nullopt},
          {" 127.0.0.9 : 70000", std::nullopt},
          {"127.0.0.9:" + closedText, std::nullopt}},
         {"Please enter an integer.", "Please enter an integer between 1 and 65535."},
         {{"127.0.0.9", closed}},
         true},
        {"add: text in the port, then a number",
         {},
         -1,
         choose("&Add..."),
         {{"", "8080"}},
         {{"127.0.0.9", "80a"}, {std::nullopt, closedText}},
         {"Please enter an integer."},
         {{"127.0.0.9", closed}},
         true},
        {"add: cancelled", {}, -1, choose("&Add..."), {{"", "8080"}}, {}, {}, {}, false},
        {"edit: a host longer than 40 characters",
         {MakeProxyRecord(longHost, 8080)},
         0,
         choose("&Edit..."),
         {{QString::fromStdString(longHost), "8080"}},
         {{std::nullopt, "8080"}, {"127.0.0.9", closedText}},
         {"Please enter no more than 40 characters."},
         {{"127.0.0.9", closed}},
         true},
        {"edit: a double click on a row",
         {Record("10.0.0.1", 80, true), Record("10.0.0.2", 3128, true)},
         1,
         [](ServersPage& page) {
             QTableView* view = ListView(page);
             QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                                view->visualRect(view->model()->index(1, 1)).center());
         },
         {{"10.0.0.2", "3128"}},
         {{"127.0.0.9", closedText}},
         {},
         {{"10.0.0.1", 80}, {"127.0.0.9", closed}},
         true},
        {"edit: a double click with no row selected",
         {Record("10.0.0.1", 80, true)},
         -1,
         doubleClickBelowRows,
         {},
         {},
         {kSelectServerFirstText},
         {{"10.0.0.1", 80}},
         false},
        {"edit: a double click on an empty list", {}, -1, doubleClickBelowRows, {}, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServersPage& page = OpenPage(c.list);
        if (c.selectedRow >= 0) {
            ClickRow(View(), c.selectedRow);
        }
        std::size_t dialogs = 0;
        std::vector<std::pair<QString, QString>> shown;
        QStringList waitTexts;
        ModalAnswerer answerer([&](QWidget* window, bool fresh) {
            if (!fresh) {
                return;
            }
            if (auto* text = window->findChild<QLabel*>("waitText")) {
                waitTexts << text->text();
                return;
            }
            if (window->windowTitle() != "Add proxy") {
                return;
            }
            if (dialogs < c.shown.size()) {
                shown.emplace_back(window->findChild<QLineEdit*>("address")->text(),
                                   window->findChild<QLineEdit*>("port")->text());
            }
            if (dialogs < c.entries.size()) {
                const Entry& entry = c.entries[dialogs];
                if (entry.address) {
                    Retype(window, "address", *entry.address);
                }
                if (entry.port) {
                    Retype(window, "port", *entry.port);
                }
                PressOkLater(window);
            } else {
                PressCancelLater(window);
            }
            ++dialogs;
        });
        c.command(page);
        EXPECT_EQ(answerer.Texts(), c.boxes);
        for (const ShownBox& box : answerer.boxes()) {
            EXPECT_EQ(box.caption, "Quillon");
        }
        EXPECT_EQ(shown, c.shown);
        std::vector<std::pair<std::string, int>> after;
        for (const ProxyRecord& record : CopyProxyList()) {
            after.emplace_back(record.host, record.port);
        }
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(View()->model()->rowCount(), static_cast<int>(c.after.size()));
        if (c.tested) {
            ASSERT_EQ(waitTexts.size(), 1);
            EXPECT_EQ(waitTexts[0], "Testing proxy server: 127.0.0.9\nPlease, stand by...");
            const ProxyRecord edited =
                CopyProxyList()[c.selectedRow >= 0 ? c.selectedRow : c.after.size() - 1];
            EXPECT_TRUE(edited.tested) << "tested at once";
            EXPECT_FALSE(edited.responding);
            EXPECT_TRUE(SelectedRows(View()).empty()) << "nothing is selected after the refill";
        } else {
            EXPECT_TRUE(waitTexts.isEmpty());
        }
    }
}

TEST_F(ServersPageTest, DeleteSelectsByWhereTheListWasScrolled) {
    std::vector<ProxyRecord> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(Record("10.0.0." + std::to_string(i), 8000 + i, true));
    }
    std::vector<std::string> withoutTenAndEleven = Hosts(twenty);
    withoutTenAndEleven.erase(withoutTenAndEleven.begin() + 10, withoutTenAndEleven.begin() + 12);
    struct Case {
        const char* name;
        std::vector<int> rows;
        bool scrolled;
        QMessageBox::StandardButton answer;
        std::vector<std::string> after;
        std::vector<int> selected;
    };
    for (const Case& c : {
             Case{
                 "rows 10 and 11, scrolled down", {10, 11}, true, QMessageBox::Ok, withoutTenAndEleven, {10}},
             Case{"rows 10 and 11, at the top", {10, 11}, false, QMessageBox::Ok, withoutTenAndEleven, {}},
             Case{"the last two rows, scrolled down",
                  {18, 19},
                  true,
                  QMessageBox::Ok,
                  std::vector<std::string>(withoutTenAndEleven.begin(), withoutTenAndEleven.end()),
                  {17}},
             Case{"cancelled", {10, 11}, true, QMessageBox::Cancel, Hosts(twenty), {10, 11}},
             Case{"every row", {}, true, QMessageBox::Ok, {}, {}},
         }) {
        SCOPED_TRACE(c.name);
        ServersPage& page = OpenPage(twenty, QSize(700, 260));
        QTableView* view = View();
        if (c.rows.empty()) {
            view->selectAll();
        }
        for (int row : c.rows) {
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        page.UpdateMenuItems();  // as a click would
        view->verticalScrollBar()->setValue(c.scrolled ? view->verticalScrollBar()->maximum() : 0);
        ASSERT_EQ(view->rowAt(0) > 0, c.scrolled) << "the page shows only part of the list";
        std::vector<std::string> expected = c.after;
        if (c.rows == std::vector<int>{18, 19}) {
            expected = Hosts(twenty);
            expected.resize(18);
        }
        ModalAnswerer answerer({}, c.answer);
        MenuAction(page, "De&lete")->trigger();
        ASSERT_EQ(answerer.boxes().size(), 1u);
        EXPECT_EQ(answerer.boxes()[0].text, kConfirmDeleteSelectedText);
        EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Question);
        EXPECT_EQ(answerer.boxes()[0].caption, "Quillon");
        EXPECT_EQ(Hosts(CopyProxyList()), expected);
        EXPECT_EQ(view->model()->rowCount(), static_cast<int>(expected.size()));
        EXPECT_EQ(SelectedRows(view), c.selected);
        for (int row : c.selected) {
            EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(view->model()->index(row, 1))))
                << "row " << row << " is shown";
        }
    }
}

TEST_F(ServersPageTest, BulkDeletionsAskOrReport) {
    auto at = [](const char* host, int port, bool responding, bool anonymous = false) {
        ProxyRecord record = Record(host, port, responding, anonymous);
        record.address = inet_addr(host);
        return record;
    };
    const std::vector<ProxyRecord> mixed = {at("10.0.0.1", 80, true, true), at("10.0.0.2", 80, true),
                                            at("10.0.0.3", 80, false)};
    // Responding 1.2.3.4:80, not responding 1.2.3.4:80, responding 1.2.3.4:80, responding 1.2.3.4:81.
    const std::vector<ProxyRecord> duplicates = {at("1.2.3.4", 80, true), at("1.2.3.4", 80, false),
                                                 at("1.2.3.4", 80, true), at("1.2.3.4", 81, true)};
    struct Case {
        const char* name;
        const char* item;
        std::vector<ProxyRecord> list;
        QMessageBox::StandardButton answer;
        ShownBox box;
        std::vector<int> kept;
    };
    const ShownBox nonResponding{"Quillon", kConfirmDeleteNonRespondingText, QMessageBox::Question};
    const ShownBox nonAnonymous{"Quillon", kConfirmDeleteNonAnonymousText, QMessageBox::Question};
    for (const Case& c : {
             Case{"non-responding", "Delete non-&responding", mixed, QMessageBox::Ok, nonResponding, {0, 1}},
             Case{"non-responding, cancelled",
                  "Delete non-&responding",
                  mixed,
                  QMessageBox::Cancel,
                  nonResponding,
                  {0, 1, 2}},
             Case{"non-anonymous", "Delete non-&anonymous", mixed, QMessageBox::Ok, nonAnonymous, {0}},
             Case{"duplicates",
                  "Delete &duplicate servers",
                  duplicates,
                  QMessageBox::Ok,
                  {"Quillon", "1 duplicate servers have been removed", QMessageBox::Information},
                  {0, 1, 3}},
             Case{"no duplicates",
                  "Delete &duplicate servers",
                  mixed,
                  QMessageBox::Ok,
                  {"Quillon", kNoDuplicatesText, QMessageBox::Information},
                  {0, 1, 2}},
         }) {
        SCOPED_TRACE(c.name);
        ServersPage& page = OpenPage(c.list);
        ModalAnswerer answerer({}, c.answer);
        MenuAction(page, c.item)->trigger();
        ASSERT_EQ(answerer.boxes().size(), 1u);
        EXPECT_EQ(answerer.boxes()[0].caption, c.box.caption);
        EXPECT_EQ(answerer.boxes()[0].text, c.box.text);
        EXPECT_EQ(answerer.boxes()[0].icon, c.box.icon);
        std::vector<std::string> expected;
        for (int kept : c.kept) {
            expected.push_back(std::string(c.list[kept].host) + ":" + std::to_string(c.list[kept].port));
        }
        std::vector<std::string> after;
        for (const ProxyRecord& record : CopyProxyList()) {
            after.push_back(std::string(record.host) + ":" + std::to_string(record.port));
        }
        EXPECT_EQ(after, expected);
        EXPECT_EQ(View()->model()->rowCount(), static_cast<int>(expected.size())) << "refilled";
    }
}

TEST_F(ServersPageTest, EveryCommandRefusesWhileABatchRuns) {
    const std::vector<ProxyRecord> list = {Record("10.0.0.1", 80, false), Record("10.0.0.2", 80, true)};
    ServersPage& page = OpenPage(list);
    ClickRow(View(), 0);
    testingInProgress = true;
    struct Case {
        const char* item;
        const char* refusal;
    };
    for (const Case& c : {
             Case{"E&nable", kCantDoItText},
             Case{"&Disable", kCantDoItText},
             Case{"Test anonymity", kCantDoItText},
             Case{"Test URL...", kCantDoItText},
             Case{"Force to be valid", kCantDoItText},
             Case{"&Add...", kCantAddText},
             Case{"&Edit...", kCantEditText},
             Case{"De&lete", kCantDoItText},
             Case{"Delete non-&responding", kCantDoItText},
             Case{"Delete non-&anonymous", kCantDoItText},
             Case{"Delete &duplicate servers", kCantDoItText},
             Case{"Get &host names for all IPs", kCantDoItText},
             Case{"&Import proxy list...", kCantImportText},
             Case{"Import from &address...", kCantImportText},
             Case{"&Export all...", kCantExportText},
             Case{"Export &anonymous...", kCantExportText},
         }) {
        SCOPED_TRACE(c.item);
        ModalAnswerer answerer([](QWidget* window, bool) { window->close(); });
        MenuAction(page, c.item)->trigger();
        ASSERT_EQ(answerer.boxes().size(), 1u);
        EXPECT_EQ(answerer.boxes()[0].text, c.refusal);
        EXPECT_EQ(answerer.boxes()[0].caption, "Quillon");
        EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(answerer.windows().isEmpty()) << "the refusal comes before any dialog";
        const std::vector<ProxyRecord> after = CopyProxyList();
        ASSERT_EQ(after.size(), list.size());
        EXPECT_EQ(std::memcmp(after.data(), list.data(), sizeof(ProxyRecord) * list.size()), 0);
    }
    // A double click asks for "Edit...".
    ModalAnswerer answerer;
    QTableView* view = View();
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                       view->visualRect(view->model()->index(0, 1)).center());
    EXPECT_EQ(answerer.Texts(), QStringList({kCantEditText}));
}

TEST_F(ServersPageTest, ImportAndExportThroughTheFileDialog) {
    TempDir dir;
    WriteFileText(dir.File("list.txt"), "1.2.3.4:8080\n  5.6.7.8 : 3128 # a comment\nno colon here\n");
    WriteFileText(dir.File("nothing.txt"), "no colon here\n");
    ProxyRecord first = Record("10.0.0.1", 80, true, true);
    ProxyRecord second = Record("10.0.0.2", 3128, true, false, false);
    ProxyRecord third = Record("10.0.0.3", 8080, false);

    struct Case {
        const char* name;
        const char* item;
        std::vector<ProxyRecord> list;
        // What the dialog shows at first, and the path typed in.
        QString defaultName;
        QFileDialog::AcceptMode mode;
        std::string path;
        QStringList boxes;
        std::vector<std::string> after;   // the list's hosts afterwards
        std::optional<std::string> file;  // what the file holds afterwards
    };
    const std::vector<Case> cases = {
        {"import",
         "&Import proxy list...",
         {first},
         "proxy.txt",
         QFileDialog::AcceptOpen,
         dir.File("list.txt"),
         {QString("2 proxies were added; 1 line was skipped.\n\n") + kNeedCheckAllText},
         {"10.0.0.1", "1.2.3.4", "5.6.7.8"},
         std::nullopt},
        {"import of a file without a proxy",
         "&Import proxy list...",
         {first},
         "proxy.txt",
         QFileDialog::AcceptOpen,
         dir.File("nothing.txt"),
         {QString("0 proxies were added; 1 line was skipped.\n\n") + kNeedCheckAllText},
         {"10.0.0.1"},
         std::nullopt},
        {"export all",
         "&Export all...",
         {first, second, third},
         "proxy_all.txt",
         QFileDialog::AcceptSave,
         dir.File("all.txt"),
         {},
         {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
         "10.0.0.1:80\n10.0.0.2:3128\n"},
        {"export anonymous",
         "Export &anonymous...",
         {first, second, third},
         "proxy_anon.txt",
         QFileDialog::AcceptSave,
         dir.File("anon.txt"),
         {},
         {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
         "10.0.0.1:80\n"},
        {"export anonymous without an anonymous proxy",
         "Export &anonymous...",
         {second, third},
         "proxy_anon.txt",
         QFileDialog::AcceptSave,
         dir.File("none.txt"),
         {QString::fromStdString("No proxy was written to " + dir.File("none.txt") +
                                 ": the list has no working anonymous proxy.")},
         {"10.0.0.2", "10.0.0.3"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServersPage& page = OpenPage(c.list);
        bool dialogChecked = false;
        ModalAnswerer answerer([&](QWidget* window, bool fresh) {
            if (!fresh) {
                return;
            }
            auto* dialog = qobject_cast<QFileDialog*>(window);
            if (dialog == nullptr) {
                return;
            }
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (name == nullptr) {
                ADD_FAILURE() << "no file name field";
                dialog->reject();
                return;
            }
            EXPECT_EQ(name->text(), c.defaultName);
            EXPECT_EQ(dialog->acceptMode(), c.mode);
            EXPECT_EQ(dialog->defaultSuffix(), "txt");
            EXPECT_EQ(dialog->nameFilters(), QStringList({"Text files (*.txt)", "All Files (*.*)"}));
            dialogChecked = true;
            EnterFileName(dialog, QString::fromStdString(c.path));
        });
        MenuAction(page, c.item)->trigger();
        EXPECT_TRUE(dialogChecked);
        EXPECT_EQ(answerer.Texts(), c.boxes);
        EXPECT_EQ(Hosts(CopyProxyList()), c.after);
        EXPECT_EQ(View()->model()->rowCount(), static_cast<int>(c.after.size()));
        if (c.file) {
            EXPECT_EQ(ReadFileText(c.path), *c.file);
        }
    }

    // An imported record shows as one that was never tested.
    OpenPage({});
    ModalAnswerer answerer([&](QWidget* window, bool fresh) {
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog != nullptr && fresh) {
            ASSERT_TRUE(EnterFileName(dialog, QString::fromStdString(dir.File("list.txt"))));
        }
    });
    Choose("&Import proxy list...");
    QStringList row;
    for (int column = 1; column < ProxyTableModel::kColumnCount; ++column) {
        row << Cell(View(), 1, column);
    }
    EXPECT_EQ(row, QStringList({"5.6.7.8", "3128", "0.0.0.0", "0", "no", "no", "0"}));
    EXPECT_EQ(DiscOfRow(View(), 1), "red");
}

// A SOCKS proxy or one with credentials: the row says its kind and user name, the dialog shows
// and changes them (the password as dots), and an export writes the credentials only when asked.
TEST_F(ServersPageTest, KindAndCredentialsShowInTheRowTheDialogAndTheExport) {
    TempDir dir;
    const int closed = FreePort("127.0.0.9");
    SetProxyAccess("10.0.0.1", 1080, ProxyAccess{ProxyKind::Socks5, "alice", "s3cret"});
    ServersPage& page = OpenPage({Record("10.0.0.1", 1080, true), Record("10.0.0.2", 3128, true)});
    EXPECT_EQ(Cell(View(), 0, 1), "10.0.0.1  (socks5 alice)") << "the user name, never the password";
    EXPECT_EQ(Cell(View(), 1, 1), "10.0.0.2");

    for (const bool withCredentials : {false, true}) {
        SCOPED_TRACE(withCredentials ? "export with credentials" : "export without credentials");
        const std::string path = dir.File(withCredentials ? "with.txt" : "without.txt");
        ModalAnswerer answerer([&](QWidget* window, bool fresh) {
            if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog != nullptr && fresh) {
                auto* box = dialog->findChild<QCheckBox*>("withCredentials");
                if (box == nullptr) {
                    ADD_FAILURE() << "no check box for the credentials";
                    dialog->reject();
                    return;
                }
                EXPECT_FALSE(box->isChecked()) << "off unless asked";
                box->setChecked(withCredentials);
                EnterFileName(dialog, QString::fromStdString(path));
            }
        });
        MenuAction(page, "&Export all...")->trigger();
        EXPECT_EQ(ReadFileText(path), withCredentials ? "socks5://alice:s3cret@10.0.0.1:1080\n10.0.0.2:3128\n"
                                                      : "socks5://10.0.0.1:1080\n10.0.0.2:3128\n");
    }

    ClickRow(View(), 0);
    QString shownKind;
    QString shownUser;
    QString shownPassword;
    bool dots = false;
    ModalAnswerer answerer([&](QWidget* window, bool fresh) {
        if (!fresh || window->windowTitle() != "Add proxy") {
            return;
        }
        auto* kind = window->findChild<QComboBox*>("kind");
        auto* user = window->findChild<QLineEdit*>("user");
        auto* password = window->findChild<QLineEdit*>("password");
        if (kind == nullptr || user == nullptr || password == nullptr) {
            ADD_FAILURE() << "no kind, user or password field";
            PressCancelLater(window);
            return;
        }
        shownKind = kind->currentText();
        shownUser = user->text();
        shownPassword = password->text();
        dots = password->echoMode() == QLineEdit::Password;
        Retype(window, "address", "127.0.0.9");
        Retype(window, "port", QString::number(closed));
        kind->setCurrentText("socks4a");
        Retype(window, "user", "bob");
        Retype(window, "password", "");
        PressOkLater(window);
    });
    MenuAction(page, "&Edit...")->trigger();
    EXPECT_EQ(shownKind, "socks5");
    EXPECT_EQ(shownUser, "alice");
    EXPECT_EQ(shownPassword, "s3cret");
    EXPECT_TRUE(dots) << "the password shows as dots";
    EXPECT_EQ(ProxyAccessOf("127.0.0.9", closed), (ProxyAccess{ProxyKind::Socks4a, "bob", ""}));
    EXPECT_TRUE(ProxyAccessOf("10.0.0.1", 1080).Plain()) << "no record has the old host and port";
    EXPECT_EQ(Cell(View(), 0, 1), "127.0.0.9  (socks4a bob)");
}

TEST_F(ServersPageTest, ImportFromAnAddressDownloadsTheListOrSaysWhy) {
    HttpServer origin("127.0.0.1", [](const HttpRequest& request) {
        return request.requestLine.find("/list.txt ") != std::string::npos
                   ? HttpServer::Response("1.2.3.4:8080\nno colon\n5.6.7.8:3128\n")
                   : HttpServer::Response("gone", 404);
    });
    struct Case {
        std::string address;
        QStringList boxes;
        std::vector<std::string> after;
    };
    for (const Case& c : {
             // Not a web address: the dialog says so and stays; cancelled there.
             Case{"ftp://127.0.0.1/list.txt", {}, {"10.0.0.1"}},
             Case{origin.Url("list.txt"),
                  {QString("2 proxies were added; 1 line was skipped.\n\n") + kNeedCheckAllText},
                  {"10.0.0.1", "1.2.3.4", "5.6.7.8"}},
             Case{origin.Url("old.txt"),
                  {QString::fromStdString("Can't download " + origin.Url("old.txt") +
                                          ": the server answered 404 Error")},
                  {"10.0.0.1"}},
         }) {
        SCOPED_TRACE(c.address);
        OpenPage({Record("10.0.0.1", 80, true)});
        QString problem;
        ModalAnswerer answerer([&](QWidget* window, bool fresh) {
            auto* field = window->findChild<QLineEdit*>("address");
            if (field == nullptr) {
                return;  // the progress box
            }
            if (fresh) {
                Retype(window, "address", QString::fromStdString(c.address));
                PressOkLater(window);
            } else if (auto* label = window->findChild<QLabel*>("problem"); label->isVisible()) {
                problem = label->text();
                PressCancelLater(window);
            }
        });
        Choose("Import from &address...");
        EXPECT_EQ(answerer.Texts(), c.boxes);
        EXPECT_EQ(Hosts(CopyProxyList()), c.after);
        EXPECT_EQ(View()->model()->rowCount(), static_cast<int>(c.after.size()));
        EXPECT_EQ(problem.isEmpty(), c.address.rfind("http", 0) == 0) << problem.toStdString();
    }
}

TEST_F(ServersPageTest, SourcesAreAddedRemovedAndStoredOnOk) {
    SetListSources({"https://lists.example/old.txt"});
    OpenPage({});
    int step = 0;
    ModalAnswerer answerer([&](QWidget* window, bool) {
        auto* sources = window->findChild<QListWidget*>("sources");
        ASSERT_NE(sources, nullptr);
        switch (step++) {
            case 0:  // not a web address: refused
                Retype(window, "address", "lists.example/new.txt");
                ButtonNamed(window, "&Add")->click();
                EXPECT_TRUE(window->findChild<QLabel*>("problem")->isVisible());
                EXPECT_EQ(sources->count(), 1);
                break;
            case 1:
                Retype(window, "address", "http://lists.example/new.txt");
                ButtonNamed(window, "&Add")->click();
                EXPECT_FALSE(window->findChild<QLabel*>("problem")->isVisible());
                break;
            case 2:
                sources->setCurrentRow(0);
                ButtonNamed(window, "&Remove")->click();
                break;
            case 3:
                PressOkLater(window);
                break;
            default:
                break;
        }
    });
    Choose("List &sources...");
    EXPECT_EQ(ListSources(), std::vector<std::string>{"http://lists.example/new.txt"});
    QSettings store("Varnholt", "Quillon");
    EXPECT_EQ(store.value("Options/ListSources").toStringList(), QStringList{"http://lists.example/new.txt"});
    SetListSources({});
}

TEST_F(ServersPageTest, FileDialogsStartInTheFolderUsedLast) {
    TempDir first;
    TempDir second;
    WriteFileText(first.File("list.txt"), "10.0.0.1:80\n");
    const std::vector<ProxyRecord> list = {Record("10.0.0.1", 80, true)};
    struct Step {
        const char* item;
        std::string folder;               // where the dialog starts
        std::optional<std::string> path;  // typed in; nothing: cancelled
    };
    // Import and export share the folder; a cancelled dialog leaves it as it was.
    for (const Step& step : {
             Step{"&Import proxy list...", "", first.File("list.txt")},
             Step{"&Export all...", first.path(), second.File("all.txt")},
             Step{"&Import proxy list...", second.path(), std::nullopt},
             Step{"Export &anonymous...", second.path(), std::nullopt},
         }) {
        SCOPED_TRACE(step.item);
        ServersPage& page = OpenPage(list);
        std::optional<QString> startedIn;
        ModalAnswerer answerer([&](QWidget* window, bool fresh) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            if (dialog == nullptr || !fresh) {
                return;
            }
            startedIn = dialog->directory().absolutePath();
            if (step.path) {
                EnterFileName(dialog, QString::fromStdString(*step.path));
            } else {
                dialog->reject();
            }
        });
        MenuAction(page, step.item)->trigger();
        ASSERT_TRUE(startedIn.has_value());
        if (!step.folder.empty()) {
            EXPECT_EQ(*startedIn, QDir(QString::fromStdString(step.folder)).absolutePath());
        }
    }
}

TEST_F(ServersPageTest, AnImportThatWaitsForItsFileLeavesTheProgramRunning) {
    // A named pipe: opening it to read waits until someone opens it to write. The program lets go
    // of it here, from its own event loop, while the import waits; an import that held the event
    // loop would wait for the stand-in thread below instead.
    TempDir dir;
    const std::string pipe = dir.File("slow.txt");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> letGoByTheLoop{false};
    std::atomic<bool> done{false};
    std::thread standIn([&] {
        for (int waited = 0; waited < 3000 && !done; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!done) {
            close(open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
        }
    });
    ServersPage& page = OpenPage({Record("10.0.0.1", 80, true)});
    QStringList waits;
    ModalAnswerer answerer([&](QWidget* window, bool fresh) {
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog != nullptr && fresh) {
            ASSERT_TRUE(EnterFileName(dialog, QString::fromStdString(pipe)));
            return;
        }
        auto* text = window->findChild<QLabel*>("waitText");
        if (text == nullptr || letGoByTheLoop) {
            return;
        }
        if (fresh) {
            waits << text->text();
        }
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the import reads
        if (writer >= 0) {
            letGoByTheLoop = true;
            close(writer);
        }
    });
    MenuAction(page, "&Import proxy list...")->trigger();
    done = true;
    standIn.join();
    EXPECT_TRUE(letGoByTheLoop) << "the event loop ran while the import waited";
    EXPECT_EQ(waits, QStringList({"Importing proxy list.\nPlease, stand by..."}));
    // A pipe is read once, to its end: this one was closed at once and held no line.
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].caption, "Quillon");
    EXPECT_EQ(answerer.boxes()[0].text,
              QString("0 proxies were added; 0 lines were skipped.\n\n") + kNeedCheckAllText);
    EXPECT_EQ(Hosts(CopyProxyList()), std::vector<std::string>({"10.0.0.1"}));
}

TEST_F(ServersPageTest, AllFilesMeansEveryFile) {
    ServersPage& page = OpenPage({});
    QStringList filtersSeen;
    ModalAnswerer answerer([&](QWidget* window, bool fresh) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        if (dialog == nullptr || !fresh) {
            return;
        }
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        auto* files = dialog->findChild<QFileSystemModel*>();
        if (types == nullptr || files == nullptr) {
            ADD_FAILURE() << "no filter box";
        } else {
            filtersSeen << files->nameFilters().join(" ");
            QTest::keyClick(types, Qt::Key_Down);  // "All Files (*.*)"
            filtersSeen << files->nameFilters().join(" ");
            QTest::keyClick(types, Qt::Key_Up);
            filtersSeen << files->nameFilters().join(" ");
        }
        dialog->reject();
    });
    MenuAction(page, "&Import proxy list...")->trigger();
    // A name without a dot is a file too: "*.*" would hide it.
    EXPECT_EQ(filtersSeen, QStringList({"*.txt", "", "*.txt"}));
    EXPECT_TRUE(answerer.boxes().empty());
}

TEST_F(ServersPageTest, AFileThatCannotBeCreatedIsReportedAsANetworkError) {
    ServersPage& page = OpenPage({Record("10.0.0.1", 80, true)});
    // A name that leads into a folder that is not there: no file can be made under it.
    TempDir dir;
    const std::string link = dir.File("out.txt");
    ASSERT_EQ(symlink(dir.File("gone/out.txt").c_str(), link.c_str()), 0);
    const QString path = QString::fromStdString(link);
    ModalAnswerer answerer([&](QWidget* window, bool fresh) {
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog != nullptr && fresh) {
            ASSERT_TRUE(EnterFileName(dialog, path));
        }
    });
    MenuAction(page, "&Export all...")->trigger();
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].caption, "Tessel");
    EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(answerer.boxes()[0].text.startsWith("Can't create " + path + "\n\nWinsock error: "))
        << answerer.boxes()[0].text.toStdString();
}

TEST_F(ServersPageTest, AHundredThousandRecordsOpenWithoutReadingThemAll) {
    std::vector<ProxyRecord> many;
    many.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
        many.push_back(
            MakeProxyRecord("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), 8080));
    }
    ServersPage& page = OpenPage(many);
    QTableView* view = View();
    auto* model = dynamic_cast<ProxyTableModel*>(view->model());
    ASSERT_NE(model, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(model->rowCount(), 100'000);
    const int lastShown = view->rowAt(view->viewport()->height() - 1);
    ASSERT_GT(lastShown, 0);
    EXPECT_GT(model->HighestRowRead(), 0) << "the rows shown were read";
    EXPECT_LE(model->HighestRowRead(), lastShown + 1) << "and nothing far beyond them";

    page.ShowItem(50'000);
    QApplication::processEvents();
    EXPECT_EQ(page.GetFirstSelected(), 50'000);
    EXPECT_EQ(Cell(view, 50'000, 1), "10.1.195.80");
    EXPECT_LE(model->HighestRowRead(), view->rowAt(view->viewport()->height() - 1) + 1);
}

}  // namespace
