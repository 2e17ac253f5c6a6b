// The options dialog.
#include "shell/options_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "relay/listener.h"
#include "shell/advanced_page.h"
#include "shell/general_page.h"
#include "shell/home_page.h"
#include "shell/servers_page.h"
#include "state/flags.h"
#include "state/ordering.h"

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
    connect(help, &QShortcut::activated, this, [] {
        if (!OpenHomePage()) {
            QApplication::beep();
        }
    });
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
    bool portChanged = false;
    if (std::optional<Refusal> refusal = general_->Apply(portChanged)) {
        Refuse(kGeneral, *refusal);
        return;
    }
    bool remoteChanged = false;
    if (shown_[kAdvanced]) {
        advanced_->Apply(remoteChanged);
    }
    // Once, after both pages: the new socket needs the new port and the new address alike.
    if (portChanged || remoteChanged) {
        OpenListener();
    }
    QDialog::accept();
}

void RunOptionsDialog(QWidget* owner) {
    OptionsDialog dialog(owner);
    dialog.exec();
}
