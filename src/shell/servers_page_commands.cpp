// The list page's commands that edit and test the list. Each asks the busy guard first, shows its
// dialogs and messages only while the list lock is free, and refills the table after it changed
// the list.
#include <QDialog>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "checking/check_all.h"
#include "checking/url_block.h"
#include "listing/list_texts.h"
#include "shell/list_messages.h"
#include "shell/proxy_dialog.h"
#include "shell/proxy_list_view.h"
#include "shell/proxy_table_model.h"
#include "shell/servers_page.h"
#include "shell/test_runs.h"
#include "shell/url_dialog.h"
#include "state/proxy_list.h"

namespace {

// What a command that works on the first selected row found, read under the lock in one go.
struct FirstSelected {
    int32_t row = -1;
    ProxyRecord record{};
};

// The first selected row and a copy of its record, taken under the lock; nullopt when the list is
// empty, or, after saying so, when nothing is selected.
std::optional<FirstSelected> TakeFirstSelected(ServersPage* page) {
    FirstSelected first;
    bool listEmpty = true;
    {
        ProxyReadLock lock;
        listEmpty = ProxyList::Count() == 0;
        first.row = page->GetFirstSelected();
        if (first.row >= 0) {
            first.record = ProxyList::Records()[first.row];
        }
    }
    if (listEmpty) {
        return std::nullopt;
    }
    if (first.row < 0) {
        ShowRefusalBox(page, kSelectServerFirstText);
        return std::nullopt;
    }
    return first;
}

}  // namespace

void ServersPage::OnSetEnabled(bool enabled) {
    if (Refused(enabled ? ListCommand::Enable : ListCommand::Disable)) {
        return;
    }
    const RowSet rows = SelectedRows();
    const ListStatus status = SetEnabled(rows, enabled);
    if (status != ListStatus::Done) {
        ShowProblem(enabled ? ListCommand::Enable : ListCommand::Disable, status);
        return;
    }
    model_->DiscsChanged(rows);  // only the discs change: no refill
}

void ServersPage::OnAdd() {
    if (Refused(ListCommand::Add)) {
        return;
    }
    const std::optional<ProxyEntry> entry = AskForProxy(this, {"", kNewProxyPort});
    if (!entry) {
        return;
    }
    const AddOutcome added = AddProxy(entry->host, entry->port, entry->access);
    if (added.status != ListStatus::Done) {
        ShowProblem(ListCommand::Add, added.status);
        return;
    }
    const BoxedTest<SingleTestOutcome> tested = RunProxyTest(this, added.index, false);
    FillList();  // also after a cancel: the proxy is in the list, still to be tested
    if (tested.outcome) {
        ShowProblem(ListCommand::Add, tested.outcome->status);
    }
}

void ServersPage::OnEdit() {
    if (Refused(ListCommand::Edit)) {
        return;
    }
    const std::optional<FirstSelected> first = TakeFirstSelected(this);
    if (!first) {
        return;
    }
    const std::string host(first->record.host, strnlen(first->record.host, sizeof first->record.host));
    const std::optional<ProxyEntry> entry =
        AskForProxy(this, {host, first->record.port, ProxyAccessOf(first->record.host, first->record.port)});
    if (!entry) {
        return;
    }
    const ListStatus edited = EditProxy(first->row, entry->host, entry->port, entry->access);
    if (edited != ListStatus::Done) {
        ShowProblem(ListCommand::Edit, edited);
        return;
    }
    const BoxedTest<SingleTestOutcome> tested = RunProxyTest(this, first->row, false);
    FillList();
    if (tested.outcome) {
        ShowProblem(ListCommand::Edit, tested.outcome->status);
    }
}

void ServersPage::OnDelete() {
    if (Refused(ListCommand::Delete) || !Confirm(this, kConfirmDeleteSelectedText)) {
        return;
    }
    // The top row is read before the refill: a list scrolled to its top selects nothing after.
    const DeleteOutcome deleted = DeleteRows(SelectedRows(), std::max(0, view_->TopRow()));
    if (deleted.status == ListStatus::EmptyList) {
        return;
    }
    if (deleted.status != ListStatus::Done) {
        ShowProblem(ListCommand::Delete, deleted.status);
        return;
    }
    FillList();
    ShowItem(deleted.showRow);
}

void ServersPage::OnTestAnonymity() {
    if (Refused(ListCommand::TestAnonymity)) {
        return;
    }
    const std::optional<FirstSelected> first = TakeFirstSelected(this);
    if (!first) {
        return;
    }
    const BoxedTest<SingleTestOutcome> tested = RunProxyTest(this, first->row, false);
    FillList();
    ShowItem(first->row);
    if (!tested.outcome) {
        return;
    }
    const SingleTestOutcome& outcome = *tested.outcome;
    if (outcome.status == ListStatus::Done && outcome.failure != TestFailure::NotTested) {
        // A passing test changes little in the row: the verdict is what the user asked for.
        const std::string host(first->record.host, strnlen(first->record.host, sizeof first->record.host));
        ShowInformation(this, AnonymityVerdictText(host, first->record.port, outcome.responding,
                                                   outcome.anonymous, outcome.failure));
        return;
    }
    ShowProblem(ListCommand::TestAnonymity, outcome.status);
}

void ServersPage::OnForceValid() {
    if (Refused(ListCommand::ForceValid)) {
        return;
    }
    const std::optional<FirstSelected> first = TakeFirstSelected(this);
    if (!first) {
        return;
    }
    if (first->record.responding) {
        return;  // valid already: nothing changes, nothing is shown
    }
    const BoxedTest<SingleTestOutcome> tested = RunProxyTest(this, first->row, true);
    FillList();
    ShowItem(first->row);
    if (tested.outcome) {
        ShowProblem(ListCommand::ForceValid, tested.outcome->status);
    }
}

void ServersPage::OnTestUrl() {
    if (Refused(ListCommand::TestUrl)) {
        return;
    }
    const std::optional<UrlEntry> entry = AskForUrl(this);
    if (!entry) {
        return;
    }
    const std::optional<FirstSelected> first = TakeFirstSelected(this);
    if (!first) {
        return;
    }
    const BoxedTest<UrlTestOutcome> tested = RunUrlTest(this, first->row, entry->url, entry->bytes);
    if (tested.cancelled) {
        return;  // the user gave up on it: the record is as it was, and there is nothing to say
    }
    if (!tested.outcome || !tested.outcome->tested) {
        // Also when the box was closed before the test began: no test was made.
        ShowExclamation(this, kUrlNotValidText);
        return;
    }
    FillList();
    ShowItem(first->row);
    if (tested.outcome->contentChanges) {
        ShowRefusalBox(this, kContentChangesText);
    }
}

void ServersPage::OnTestAll() {
    // No busy guard: a batch that runs already refuses the new one with its own message. The
    // dialog closes as with its OK button, so the pages shown are applied before the batch reads
    // the settings.
    if (auto* sheet = dynamic_cast<QDialog*>(window()); sheet != nullptr && window() != this) {
        sheet->accept();
    }
    StartCheckAllProxies();
}

void ServersPage::OnDeleteNonResponding() {
    if (Refused(ListCommand::DeleteNonResponding) || !Confirm(this, kConfirmDeleteNonRespondingText)) {
        return;
    }
    const RemoveOutcome removed = DeleteNonResponding();
    if (removed.status == ListStatus::Done) {
        FillList();
    } else {
        ShowProblem(ListCommand::DeleteNonResponding, removed.status);
    }
}

void ServersPage::OnDeleteNonAnonymous() {
    if (Refused(ListCommand::DeleteNonAnonymous) || !Confirm(this, kConfirmDeleteNonAnonymousText)) {
        return;
    }
    const RemoveOutcome removed = DeleteNonAnonymous();
    if (removed.status == ListStatus::Done) {
        FillList();
    } else {
        ShowProblem(ListCommand::DeleteNonAnonymous, removed.status);
    }
}

void ServersPage::OnDeleteDuplicates() {
    if (Refused(ListCommand::DeleteDuplicates)) {
        return;
    }
    const RemoveOutcome removed = DeleteDuplicates();
    if (removed.status != ListStatus::Done) {
        ShowProblem(ListCommand::DeleteDuplicates, removed.status);
        return;
    }
    if (removed.removed > 0) {
        FillList();
    }
    ShowInformation(this, QString::fromStdString(DuplicatesResultText(removed.removed)));
}

void ServersPage::OnResolveNames() {
    if (Refused(ListCommand::ResolveNames)) {
        return;
    }
    const ListStatus started = RunResolveDialog(this, resolveStarter_);
    FillList();
    ShowProblem(ListCommand::ResolveNames, started);
}
