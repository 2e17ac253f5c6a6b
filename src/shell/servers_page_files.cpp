// The list page's import and export. A file of any size is read on a worker thread behind a wait
// box, so that a long import neither freezes the program nor leaves it looking hung.
#include <QApplication>
#include <QFile>
#include <QProgressDialog>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "listing/list_download.h"
#include "listing/list_export.h"
#include "listing/list_import.h"
#include "listing/list_texts.h"
#include "net/network_error.h"
#include "net/socket_error.h"
#include "shell/list_file_dialogs.h"
#include "shell/list_messages.h"
#include "shell/list_sources_dialog.h"
#include "shell/servers_page.h"
#include "shell/wait_box.h"
#include "state/proxy_list.h"
#include "state/user_messages.h"

namespace {

constexpr const char* kImportingText = "Importing proxy list.\nPlease, stand by...";

// Reports a file failure through the network error report with the file's own reason: the
// import ran on another thread, whose last error this thread does not share.
void ReportFileError(const std::string& text, int fileError) {
    net::SetLastSocketError(net::ErrorFromErrno(fileError));
    ReportNetworkError(text);
}

int32_t RecordCount() {
    ProxyReadLock lock;
    return ProxyList::Count();
}

}  // namespace

void ServersPage::OnImport() {
    if (Refused(ListCommand::Import)) {
        return;
    }
    const QString chosen = ChooseImportFile(this);
    if (chosen.isEmpty()) {
        return;
    }
    const std::string path = QFile::encodeName(chosen).toStdString();
    auto outcome = std::make_shared<ImportOutcome>();
    if (RunWaitBox(this, kImportingText, 0, [outcome, path] { *outcome = ImportProxyFile(path); }) !=
        WaitResult::Finished) {
        return;
    }
    switch (outcome->status) {
        case ListStatus::Done:
            FillList();
            // Also when no line was taken: the file was read. Skipped are the lines found that
            // did not become records.
            ShowInformation(this, ImportResultText(outcome->added, outcome->skipped));
            break;
        case ListStatus::CantOpen:
            ReportFileError(CantOpenText(path), outcome->fileError);
            break;
        case ListStatus::ReadFailed:
            ReportFileError(CantReadText(path), outcome->fileError);
            break;
        case ListStatus::TooMany:
            ShowRefusalBox(
                this, QString::fromStdString(TooManyText(path, outcome->found + RecordCount(), kMaxProxies)));
            break;
        case ListStatus::NoMemory:
            ShowRefusalBox(this, QString::fromStdString(NoMemoryText(path)));
            break;
        default:
            ShowProblem(ListCommand::Import, outcome->status);
            break;
    }
}

void ServersPage::OnImportFromAddress() {
    if (Refused(ListCommand::Import)) {
        return;
    }
    const std::optional<std::string> address = AskForListAddress(this);
    if (!address) {
        return;
    }
    // The download turns the event loop itself, so the progress box is drawn and its Cancel works.
    QProgressDialog progress(this);
    progress.setWindowTitle(QString::fromLatin1(kAppCaption));
    progress.setLabelText(QString::fromStdString("Downloading " + *address));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setRange(0, 0);
    progress.show();
    const DownloadOutcome outcome =
        ImportFromAddress(*address, ImportMode::All, [&progress, &address](int64_t received, int64_t total) {
            if (total > 0 && total <= INT32_MAX) {
                progress.setRange(0, static_cast<int>(total));
                progress.setValue(static_cast<int>(std::min(received, total)));
            }
            progress.setLabelText(QString::fromStdString("Downloading " + *address + "\n" +
                                                         std::to_string(received / 1024) + " KB"));
            return !progress.wasCanceled();
        });
    progress.close();
    switch (outcome.status) {
        case DownloadStatus::Done:
            FillList();
            ShowInformation(this, ImportResultText(outcome.import.added, outcome.import.skipped));
            break;
        case DownloadStatus::Canceled:
            break;
        default:
            ShowRefusalBox(this, QString::fromStdString(outcome.message));
            break;
    }
}

void ServersPage::OnExport(bool anonymousOnly) {
    if (Refused(ListCommand::Export)) {
        return;
    }
    bool withCredentials = false;
    const QString chosen = ChooseExportFile(
        this, anonymousOnly ? kExportAnonymousDefaultName : kExportAllDefaultName, &withCredentials);
    if (chosen.isEmpty()) {
        return;
    }
    const std::string path = QFile::encodeName(chosen).toStdString();
    // The lines are gathered under the lock and written after it: quick even for a long list.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ExportOutcome outcome = ExportProxyFile(
        path, anonymousOnly ? ExportFilter::RespondingAnonymous : ExportFilter::Responding, withCredentials);
    QApplication::restoreOverrideCursor();
    switch (outcome.status) {
        case ListStatus::Done:
            if (outcome.written == 0) {
                // An empty file is easily taken for a failed export.
                ShowInformation(this, NothingExportedText(chosen, anonymousOnly));
            }
            break;
        case ListStatus::CantCreate:
            ReportFileError(CantCreateText(path), outcome.fileError);
            break;
        case ListStatus::WriteFailed:
            ReportFileError(CantWriteText(path), outcome.fileError);
            break;
        default:
            ShowProblem(ListCommand::Export, outcome.status);
            break;
    }
}
