// The options dialog.
#include "shell/options_dialog.h"

#include <QDialogButtonBox>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>

#include "relay/listener.h"
#include "shell/advanced_page.h"
#include "shell/general_page.h"
#include "shell/home_page.h"
#include "shell/servers_page.h"
#include "state/flags.h"
#include "state/ordering.h"
#include "state/settings.h"
#include "state/user_messages.h"

OptionsDialog::OptionsDialog(QWidget* owner) : QDialog(owner) {
    SuspendSorting(listPageOpen);
    setWindowTitle("Options");

    tabs_ = new QTabWidget(this);
    general_ = new GeneralPage(tabs_);
    servers_ = new ServersPage(tabs_);
    advanced_ = new AdvancedPage(tabs_);
    tabs_->addTab(general_, "General options");
    tabs_->addTab(servers_, "Proxy servers list");
    tabs_->addTab(advanced_, "Advanced options");
    tabs_->setCurrentIndex(kGeneral);
    connect(tabs_, &QTabWidget::currentChanged, this, &OptionsDialog::PageChanged);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] { OpenHomePage(this); });
}

OptionsDialog::~OptionsDialog() {
    listPageOpen = false;
}

std::optional<Refusal> OptionsDialog::CheckPage(int page) const {
    switch (page) {
        case kGeneral:
            return general_->CheckFields();
        case kAdvanced:
            return advanced_->CheckFields();
        default:
            return std::nullopt;
    }
}

void OptionsDialog::Refuse(int page, const Refusal& refusal) {
    if (tabs_->currentIndex() != page) {
        const QSignalBlocker quiet(tabs_);
        tabs_->setCurrentIndex(page);
    }
    current_ = page;
    ShowRefusal(tabs_->widget(page), refusal);
}

void OptionsDialog::PageChanged(int index) {
    if (std::optional<Refusal> refusal = CheckPage(current_)) {
        Refuse(current_, *refusal);
        return;
    }
    current_ = index;
    shown_[index] = true;
}

void OptionsDialog::accept() {
    if (std::optional<Refusal> refusal = CheckPage(current_)) {
        Refuse(current_, *refusal);
        return;
    }
    // Every other shown page was checked when the user left it. The General page is in front at
    // the start, so it is always applied, and it is the only page that may refuse.
    if (std::optional<Refusal> refusal = general_->CheckAcrossFields()) {
        Refuse(kGeneral, *refusal);
        return;
    }
    const Relay before{PortNo, AllowRemoteClients != 0};
    const Relay wanted{general_->Port(),
                       shown_[kAdvanced] ? advanced_->RemoteClients() : before.remoteClients};
    // Once for both pages: the new socket needs the new port and the new address alike. The
    // settings follow the relay only where it could go.
    std::optional<ListenerMove> failedMove;
    if (wanted.port != before.port || wanted.remoteClients != before.remoteClients) {
        const ListenerMove move = MoveListener(wanted.port, wanted.remoteClients);
        if (move != ListenerMove::Moved) {
            failedMove = move;
        }
    }
    const Relay kept = failedMove ? before : wanted;
    const bool anonPortKept = general_->Apply(kept.port);
    if (shown_[kAdvanced]) {
        advanced_->Apply(kept.remoteClients);
    }
    if (failedMove) {
        TellWhatStays(*failedMove, before, wanted, anonPortKept);
    }
    QDialog::accept();
}

void OptionsDialog::TellWhatStays(ListenerMove move, const Relay& kept, const Relay& wanted,
                                  bool anonPortKept) {
    QStringList text;
    if (move == ListenerMove::KeptOld) {
        text << QStringLiteral("Quillon keeps accepting browser connections as before, on port %1 %2.")
                    .arg(kept.port)
                    .arg(kept.remoteClients ? "from this and other computers" : "from this computer only");
    } else {
        text << QStringLiteral(
            "Quillon is not accepting browser connections: choose a port that no other "
            "program uses.");
    }
    if (wanted.port != kept.port) {
        text << QStringLiteral("The port in the options stays %1.").arg(kept.port);
    }
    if (wanted.remoteClients != kept.remoteClients) {
        text << QStringLiteral("\"Accept connections from other computers\" stays %1.")
                    .arg(kept.remoteClients ? "on" : "off");
    }
    if (anonPortKept) {
        text << QStringLiteral("The connect-back port stays %1, since it must differ from the port.")
                    .arg(LocalAnonPort.load());
    }
    QMessageBox box(QMessageBox::Warning, QLatin1String(kAppCaption), text.join(' '), QMessageBox::Ok, this);
    box.exec();
}

void RunOptionsDialog(QWidget* owner) {
    OptionsDialog dialog(owner);
    dialog.exec();
}
