// The options dialog's "Proxy servers list" page, where the user keeps the list of proxies: a
// table of every record in list order (row i is record i: nothing re-sorts the list while the
// page exists) and one popup menu with every list command, opened by the "&Menu ->" button or by
// the right mouse button inside the table.
#pragma once

#include <QWidget>
#include <cstdint>

#include "listing/list_command.h"
#include "listing/list_edit.h"
#include "shell/resolve_dialog.h"

class ProxyListView;
class ProxyTableModel;
class QAction;
class QMenu;
class QPushButton;

class ServersPage : public QWidget {
public:
    explicit ServersPage(QWidget* parent = nullptr);
    ~ServersPage() override;

    // One row per record of the list as it is now; nothing selected.
    void FillList();
    // The first selected row that stands for a record, -1 when there is none.
    int32_t GetFirstSelected() const;
    // Brings row `index` into view (half a page up from the bottom edge when it is beyond row 8)
    // and selects it beside the rows already selected; nothing for a negative index.
    void ShowItem(int32_t index);
    // Enables the menu's items by the number of rows selected now. Run on every click in the
    // table, not on keyboard moves: the menu then shows the states of the last click.
    void UpdateMenuItems();

    // What "Get host names for all IPs" starts; StartResolveNames unless a test says otherwise.
    void SetResolveStarter(ResolveStarter start) { resolveStarter_ = std::move(start); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenu();
    void SizeColumns();
    void OpenMenu(const QPoint& at);
    // The selected rows that stand for records.
    RowSet SelectedRows() const;
    // How many distinct rows are selected, counted no further than `enough`.
    int SelectedCount(int enough) const;
    // The busy guard: shows the command's refusal while a check-all batch runs.
    bool Refused(ListCommand command);
    // A command's outcome that needs a word to the user (Busy, NoMemory, TooMany ...).
    void ShowProblem(ListCommand command, ListStatus status);

    // The menu's commands.
    void OnSetEnabled(bool enabled);
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnTestAnonymity();
    void OnForceValid();
    void OnTestUrl();
    void OnTestAll();
    void OnDeleteNonResponding();
    void OnDeleteNonAnonymous();
    void OnDeleteDuplicates();
    void OnResolveNames();
    void OnImport();
    void OnImportFromAddress();
    void OnExport(bool anonymousOnly);

    ProxyTableModel* model_;
    ProxyListView* view_;
    QPushButton* menuButton_;
    QMenu* menu_;
    // The items whose enabling follows the selection.
    QAction* enable_ = nullptr;
    QAction* disable_ = nullptr;
    QAction* testAnonymity_ = nullptr;
    QAction* testUrl_ = nullptr;
    QAction* forceValid_ = nullptr;
    QAction* edit_ = nullptr;
    QAction* delete_ = nullptr;
    ResolveStarter resolveStarter_;
    bool columnsSized_ = false;
    uint64_t seenAppends_ = 0;  // SourceRefreshAppends when the table was last filled for it
};
