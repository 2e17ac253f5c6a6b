// The "Proxy servers list" page: its table, its menu and the selection rules the commands use.
#include "shell/servers_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/source_refresh.h"
#include "listing/list_texts.h"
#include "listing/name_resolution.h"
#include "shell/list_messages.h"
#include "shell/list_sources_dialog.h"
#include "shell/proxy_list_view.h"
#include "shell/proxy_table_model.h"
#include "state/flags.h"
#include "state/ordering.h"
#include "state/proxy_list.h"

namespace {

// Rows beyond this one are not left at the bottom edge when shown.
constexpr int32_t kLowestRowKeptOffEdge = 8;
// A cell's text keeps this much room on its two sides together.
constexpr int kCellMargins = 12;

// Shown by ShowProblem for a NoMemory status; kListFullText is shown for TooMany.
constexpr const char* kNoMemoryText = "Not enough memory to change the proxy list; it is as it was.";
constexpr const char* kListFullText = "The proxy list holds as many proxies as it can; nothing was added.";

// Holds the reading lock only for the count. The list may grow or shrink once the lock is gone, so
// callers clamp the count with the model's own row count.
int32_t RecordCount() {
    ProxyReadLock lock;
    return ProxyList::Count();
}

}  // namespace

// The destructor clears listPageOpen. resolveStarter_ stays StartResolveNames unless
// SetResolveStarter replaces it.
ServersPage::ServersPage(QWidget* parent) : QWidget(parent), resolveStarter_(StartResolveNames) {
    // Row numbers are record numbers only while nothing re-sorts the list.
    SuspendSorting(listPageOpen);

    model_ = new ProxyTableModel(this);
    view_ = new ProxyListView(this);
    view_->setObjectName("proxyList");
    view_->setModel(model_);
    // The size the user knows, 359 by 171 dialog units of the page's font, and wide enough that
    // the narrowest columns, measured when the page first shows, hold five digits (a port, the
    // ping of a proxy that did not answer) whatever font the desktop gives.
    const QFontMetrics metrics = fontMetrics();
    // The whole width at which the port column's share of 5/69 holds five digits plus margins. For
    // example, "99999" at 35 px plus 12 gives 47, and 47 * 69 / 5 = 648 px.
    const int fiveDigits = (metrics.horizontalAdvance(QStringLiteral("99999")) + kCellMargins) *
                           kColumnShareWhole / kProxyColumns[ProxyTableModel::kPort].share;
    // SizeColumns divides the viewport's width, not the widget's, so the frame on both sides and a
    // vertical scroll bar are added on top.
    const int chrome = 2 * view_->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Dialog units: four per average character across and eight per line height down. A 7 px
    // character width gives 7 * 359 / 4 = 628 px.
    view_->setMinimumSize(std::max(metrics.averageCharWidth() * 359 / 4, fiveDigits + chrome),
                          metrics.height() * 171 / 8);
    view_->onLeftClick = [this] { UpdateMenuItems(); };
    // The view leaves the selection alone on a right press, so the items are enabled for the
    // selection as it stood before the menu opens.
    view_->onRightPress = [this](const QPoint& at) {
        UpdateMenuItems();
        OpenMenu(at);
    };
    view_->onDoubleClick = [this] { OnEdit(); };

    menuButton_ = new QPushButton("&Menu ->", this);
    menuButton_->setObjectName("menuButton");
    menuButton_->setMinimumWidth(metrics.averageCharWidth() * 76 / 4);
    // The menu opens with its corner at the button's top-left corner, in global coordinates.
    connect(menuButton_, &QPushButton::clicked, this,
            [this] { OpenMenu(menuButton_->mapToGlobal(QPoint(0, 0))); });
    auto* note = new QLabel("(or use right mouse button to access menu)", this);

    auto* below = new QHBoxLayout;
    below->addWidget(menuButton_);
    below->addSpacing(8);
    below->addWidget(note);
    below->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(below);

    BuildMenu();

    // The background refresh of the sources appends records on its own thread: the table follows.
    seenAppends_ = SourceRefreshAppends();
    // Polls the append counter every second. A change refills the whole table, which also drops
    // the selection.
    auto* appendWatch = new QTimer(this);
    connect(appendWatch, &QTimer::timeout, this, [this] {
        if (SourceRefreshAppends() != seenAppends_) {
            seenAppends_ = SourceRefreshAppends();
            FillList();
        }
    });
    appendWatch->start(1000);
    // Nothing is selected yet, so the single-row items and the selection items all start disabled.
    UpdateMenuItems();
}

ServersPage::~ServersPage() {
    listPageOpen = false;
}

void ServersPage::BuildMenu() {
    menu_ = new QMenu(this);
    menu_->setObjectName("listMenu");
    // Only the actions kept in members follow the selection. Add and the submenu items are never
    // disabled here.
    enable_ = menu_->addAction("E&nable", this, [this] { OnSetEnabled(true); });
    disable_ = menu_->addAction("&Disable", this, [this] { OnSetEnabled(false); });
    testAnonymity_ = menu_->addAction("Test anonymity", this, &ServersPage::OnTestAnonymity);
    testUrl_ = menu_->addAction("Test URL...", this, &ServersPage::OnTestUrl);
    forceValid_ = menu_->addAction("Force to be valid", this, &ServersPage::OnForceValid);
    menu_->addSeparator();
    menu_->addAction("&Add...", this, &ServersPage::OnAdd);
    edit_ = menu_->addAction("&Edit...", this, &ServersPage::OnEdit);
    delete_ = menu_->addAction("De&lete", this, &ServersPage::OnDelete);
    menu_->addSeparator();
    QMenu* list = menu_->addMenu("&Proxy list");
    list->addAction("&Test all proxies", this, &ServersPage::OnTestAll);
    list->addAction("Delete non-&responding", this, &ServersPage::OnDeleteNonResponding);
    list->addAction("Delete non-&anonymous", this, &ServersPage::OnDeleteNonAnonymous);
    list->addAction("Delete &duplicate servers", this, &ServersPage::OnDeleteDuplicates);
    list->addAction("Get &host names for all IPs", this, &ServersPage::OnResolveNames);
    QMenu* files = menu_->addMenu("&Files");
    files->addAction("&Import proxy list...", this, &ServersPage::OnImport);
    files->addAction(kImportFromAddressItem, this, &ServersPage::OnImportFromAddress);
    files->addAction(kListSourcesItem, this, [this] { EditListSources(this); });
    files->addAction("&Export all...", this, [this] { OnExport(false); });
    files->addAction("Export &anonymous...", this, [this] { OnExport(true); });
}

void ServersPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The viewport has its real width only once the page is shown. The flag keeps later shows from
    // undoing the user's resizing.
    if (!columnsSized_) {
        // Measured once, when the page first shows: the user may resize them afterwards.
        columnsSized_ = true;
        SizeColumns();
    }
}

void ServersPage::SizeColumns() {
    // Each width is truncated to share/69 of the viewport. For example, 690 px gives host 220 and
    // port 50, and 690 * 64 / 69 = 640, which leaves about 50 px empty at the right.
    const int width = view_->viewport()->width();
    for (int column = 0; column < ProxyTableModel::kColumnCount; ++column) {
        view_->setColumnWidth(column, width * kProxyColumns[column].share / kColumnShareWhole);
    }
}

void ServersPage::FillList() {
    model_->Refill();
}

RowSet ServersPage::SelectedRows() const {
    // The selection may still hold rows past the end of a list that shrank since the last refill.
    // Those rows are dropped.
    const int32_t count = std::min<int32_t>(RecordCount(), model_->rowCount());
    RowSet rows;
    for (const QItemSelectionRange& range : view_->selectionModel()->selection()) {
        // Rows are pushed in the order of the selection's ranges, not sorted.
        for (int row = range.top(); row <= range.bottom() && row < count; ++row) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Stops as soon as `enough` distinct rows are seen. With 2, any selection of two or more rows
// returns 2 after the second insert. A row lying in two ranges counts once.
int ServersPage::SelectedCount(int enough) const {
    std::set<int> rows;
    for (const QItemSelectionRange& range : view_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.insert(row);
            if (static_cast<int>(rows.size()) >= enough) {
                return enough;
            }
        }
    }
    return static_cast<int>(rows.size());
}

// The smallest range top that stands for a record. A range that starts past the records is skipped
// even if others overlap it.
int32_t ServersPage::GetFirstSelected() const {
    const int32_t count = std::min<int32_t>(RecordCount(), model_->rowCount());
    int32_t first = -1;
    for (const QItemSelectionRange& range : view_->selectionModel()->selection()) {
        if (range.top() < count && (first < 0 || range.top() < first)) {
            first = range.top();
        }
    }
    return first;
}

// Rows past the model's current row count are ignored, so refill before calling this after a
// change.
void ServersPage::ShowItem(int32_t index) {
    if (index < 0 || index >= model_->rowCount()) {
        return;
    }
    const QModelIndex item = model_->index(index, 0);
    view_->scrollTo(item, QAbstractItemView::EnsureVisible);
    // With per-pixel scrolling, this moves the view down half the viewport's height. The row then
    // sits about mid-page instead of on the bottom edge.
    if (index > kLowestRowKeptOffEdge) {
        QScrollBar* bar = view_->verticalScrollBar();
        bar->setValue(bar->value() + view_->viewport()->height() / 2);
    }
    // Select with Rows adds the whole row and keeps whatever was already selected.
    view_->selectionModel()->select(item, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ServersPage::UpdateMenuItems() {
    // UpdateMenuItems only needs to tell none, one, or more, so counting stops at 2.
    const int selected = SelectedCount(2);
    for (QAction* single : {forceValid_, testUrl_, testAnonymity_, edit_}) {
        single->setEnabled(selected == 1);
    }
    for (QAction* any : {delete_, disable_, enable_}) {
        any->setEnabled(selected >= 1);
    }
}

void ServersPage::OpenMenu(const QPoint& at) {
    menu_->exec(at);
}

bool ServersPage::Refused(ListCommand command) {
    // BusyRefusal gives a text only for a command that is refused now. Null means the command may
    // run.
    if (const char* refusal = BusyRefusal(command)) {
        ShowRefusalBox(this, QString::fromLatin1(refusal));
        return true;
    }
    return false;
}

void ServersPage::ShowProblem(ListCommand command, ListStatus status) {
    // Done and any status not listed show nothing. That lets callers such as OnResolveNames pass a
    // status without checking it first.
    switch (status) {
        case ListStatus::Busy:
            ShowRefusalBox(this, QString::fromLatin1(RefusalText(command)));
            break;
        case ListStatus::NoMemory:
            ShowRefusalBox(this, kNoMemoryText);
            break;
        case ListStatus::TooMany:
            ShowRefusalBox(this, kListFullText);
            break;
        default:
            break;
    }
}
