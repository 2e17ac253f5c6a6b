// The "General options" page.
#include "shell/general_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/autostart.h"
#include "app/source_refresh.h"
#include "shell/desktop_switch.h"
#include "shell/field_checks.h"
#include "state/flags.h"
#include "state/settings.h"
#include "state/user_messages.h"

namespace {

constexpr int kPortLowest = 1000;
constexpr int kPortHighest = 16000;
constexpr int kThreadsLowest = 2;
constexpr int kThreadsHighest = 50;
constexpr int kSecondsLowest = 2;
constexpr int kSecondsHighest = 600;
constexpr int kAnonPortLowest = 20;
constexpr int kAnonPortHighest = 64400;
constexpr int kUrlMost = 256;
constexpr int kSignatureMost = 80;

constexpr const char* kAutostartCaption = "Start Quillon when I log in";
constexpr const char* kNotificationsCaption = "Show desktop notifications";

// The folder that the program runs in, as a path without the trailing '/'.
std::string ProgramFolder() {
    std::string folder = programDir;
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// A radio button of `group` standing for `id`; the one for the setting's value comes up chosen.
QRadioButton* Radio(const char* caption, QButtonGroup* group, int id, int value, QWidget* parent) {
    auto* button = new QRadioButton(caption, parent);
    group->addButton(button, id);
    button->setChecked(id == value);
    return button;
}

// A group box of radio buttons stacked one under the other.
QGroupBox* RadioBox(const char* title, QButtonGroup* group, std::initializer_list<const char*> captions,
                    int value, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    int id = 0;
    for (const char* caption : captions) {
        layout->addWidget(Radio(caption, group, id++, value, box));
    }
    return box;
}

// A setting outside its group's choices (a store edited by hand) shows no button chosen; unless
// the user then chooses one, the setting keeps its value.
void Store(std::atomic<int32_t>& setting, const QButtonGroup* group) {
    if (group->checkedId() >= 0) {
        setting = group->checkedId();
    }
}

}  // namespace

GeneralPage::GeneralPage(QWidget* parent) : QWidget(parent) {
    // Made in tab order.
    auto* numbers = new QGridLayout;
    port_ = NumberField(PortNo, "port", this);
    numbers->addWidget(new QLabel("Accept connections on port", this), 0, 0);
    numbers->addWidget(port_, 0, 1);
    maxThreads_ = NumberField(MaxThreads, "maxThreads", this);
    numbers->addWidget(new QLabel("Max simultaneous connections", this), 1, 0);
    numbers->addWidget(maxThreads_, 1, 1);
    timeOut_ = NumberField(TimeOut, "timeOut", this);
    numbers->addWidget(new QLabel("Default timeout (sec)", this), 2, 0);
    numbers->addWidget(timeOut_, 2, 1);

    auto* checks = new QVBoxLayout;
    startupCheck_ = CheckBox("Test all servers on start-up", StartupCheck, this);
    startMinimized_ = CheckBox("Start minimized", StartMinimized, this);
    autoSort_ = CheckBox("Auto-sort proxy list by speed", AutoSort, this);
    // The list page's sources, downloaded again every SourcesRefreshHours.
    autoUpdate_ = CheckBox("Auto-update proxy list", AutoUpdateList, this);
    for (QCheckBox* box : {startupCheck_, startMinimized_, autoSort_, autoUpdate_}) {
        checks->addWidget(box);
    }

    auto* top = new QHBoxLayout;
    top->addLayout(numbers);
    top->addSpacing(24);
    top->addLayout(checks);
    top->addStretch();

    connectSelection_ = new QButtonGroup(this);
    connectOrder_ = new QButtonGroup(this);
    auto* choices = new QHBoxLayout;
    choices->addWidget(
        RadioBox(" Connect via ", connectSelection_,
                 {"Anonymous proxies only", "Non-anonymous proxies only", "All responding proxy servers"},
                 ConnectSelection, this));
    choices->addWidget(RadioBox(" Select next server ", connectOrder_,
                                {"Random server", "Next fastest avaiable server", "Next available server"},
                                ConnectOrder, this));

    auto* anonymity = new QGroupBox(" Test anonymity via ", this);
    anonymityTestVia_ = new QButtonGroup(this);
    QRadioButton* viaUrl = Radio("URL", anonymityTestVia_, 0, AnonymityTestVia, anonymity);
    QRadioButton* viaConnectBack =
        Radio("Connect back to my computer at port #", anonymityTestVia_, 1, AnonymityTestVia, anonymity);
    QRadioButton* noCheck =
        Radio("Don't check for anonymity at all", anonymityTestVia_, 2, AnonymityTestVia, anonymity);
    url_ = new QLineEdit(anonymity);
    url_->setObjectName("url");
    FillText(url_, AnonTextURL.Get(), kUrlMost);
    signature_ = new QLineEdit(anonymity);
    signature_->setObjectName("signature");
    FillText(signature_, AnonTestSignature.Get(), kSignatureMost);
    anonPort_ = NumberField(LocalAnonPort, "anonPort", anonymity);

    auto* urlRow = new QHBoxLayout;
    urlRow->addWidget(viaUrl);
    urlRow->addWidget(url_, 1);
    urlRow->addWidget(new QLabel("Signature string", anonymity));
    urlRow->addWidget(signature_);
    auto* connectBackRow = new QHBoxLayout;
    connectBackRow->addWidget(viaConnectBack);
    connectBackRow->addWidget(anonPort_);
    connectBackRow->addStretch();
    auto* anonymityLayout = new QVBoxLayout(anonymity);
    anonymityLayout->addLayout(urlRow);
    anonymityLayout->addLayout(connectBackRow);
    anonymityLayout->addWidget(noCheck);

    // The box shows whether the entry is there now, whoever made it or removed it.
    auto* desktop = new QGroupBox("Desktop", this);
    autostart_ = CheckBox(kAutostartCaption, AutostartEntryExists() ? 1 : 0, desktop);
    autostart_->setToolTip(QString::fromStdString("Adds " + AutostartEntryPath() +
                                                  ", which starts Quillon in this folder with its "
                                                  "window in the tray"));
    desktopProxy_ = CheckBox(kDesktopSwitchCaption, DesktopSwitchOn() ? 1 : 0, desktop);
    const DesktopSwitchAvailability desktopSwitch = DesktopSwitchAvailable();
    desktopProxy_->setEnabled(desktopSwitch.available);
    desktopProxy_->setToolTip(desktopSwitch.available
                                  ? QString("Points the desktop's own proxy settings (GNOME, KDE) at "
                                            "Quillon while it runs, and puts yours back when it ends")
                                  : desktopSwitch.why);
    // The tray menu turns the same switch; the box follows it while the dialog is open.
    WatchDesktopSwitch(desktopProxy_, [box = desktopProxy_](bool on) { box->setChecked(on); });
    notifications_ = CheckBox(kNotificationsCaption, Notifications, desktop);
    auto* desktopLayout = new QHBoxLayout(desktop);
    desktopLayout->addWidget(autostart_);
    desktopLayout->addWidget(desktopProxy_);
    desktopLayout->addWidget(notifications_);
    desktopLayout->addStretch();

    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addLayout(choices);
    page->addWidget(anonymity);
    page->addWidget(desktop);
    page->addStretch();
}

std::optional<Refusal> GeneralPage::CheckFields() const {
    for (std::optional<Refusal> refusal : {
             CheckInteger(port_, kPortLowest, kPortHighest),
             CheckInteger(maxThreads_, kThreadsLowest, kThreadsHighest),
             CheckInteger(timeOut_, kSecondsLowest, kSecondsHighest),
             CheckLength(url_, kUrlMost),
             CheckLength(signature_, kSignatureMost),
             CheckInteger(anonPort_, kAnonPortLowest, kAnonPortHighest),
         }) {
        if (refusal) {
            return refusal;
        }
    }
    return std::nullopt;
}

std::optional<Refusal> GeneralPage::CheckAcrossFields() const {
    // Checked in every mode: the URL is stored whatever the mode, and used as soon as the page
    // test is chosen.
    if (!url_->text().startsWith("http://", Qt::CaseInsensitive)) {
        return Refusal{url_, "URL must start with 'http://'", Refusal::Kind::Input};
    }
    if (IntegerOf(port_) == IntegerOf(anonPort_)) {
        return Refusal{anonPort_, "Local port and anonymity testing port must be different",
                       Refusal::Kind::Input};
    }
    return std::nullopt;
}

int GeneralPage::Port() const {
    return IntegerOf(port_);
}

bool GeneralPage::Apply(int port) {
    const bool anonPortKept = IntegerOf(anonPort_) == port;
    PortNo = port;
    TimeOut = IntegerOf(timeOut_);
    MaxThreads = IntegerOf(maxThreads_);
    StartupCheck = startupCheck_->isChecked() ? 1 : 0;
    StartMinimized = startMinimized_->isChecked() ? 1 : 0;
    Store(ConnectSelection, connectSelection_);
    Store(ConnectOrder, connectOrder_);
    AutoSort = autoSort_->isChecked() ? 1 : 0;
    AutoUpdateList = autoUpdate_->isChecked() ? 1 : 0;
    Store(AnonymityTestVia, anonymityTestVia_);
    AnonTextURL.Set(url_->text().toStdString());
    AnonTestSignature.Set(signature_->text().toStdString());
    if (!anonPortKept) {
        LocalAnonPort = IntegerOf(anonPort_);
    }
    Notifications = notifications_->isChecked() ? 1 : 0;
    WriteGeneralSettings();
    WakeSourceRefresh();

    if (autostart_->isChecked() != AutostartEntryExists()) {
        const std::string problem =
            autostart_->isChecked()
                ? WriteAutostartEntry(QCoreApplication::applicationFilePath().toStdString(), ProgramFolder())
                : RemoveAutostartEntry();
        if (!problem.empty()) {
            QMessageBox::warning(this, QString::fromLatin1(kAppCaption), QString::fromStdString(problem));
        }
    }
    // On while on: the port may be new, and the desktop then follows it.
    if (desktopProxy_->isEnabled() && (desktopProxy_->isChecked() || DesktopSwitchOn())) {
        SetDesktopSwitch(desktopProxy_->isChecked(), this);
    }
    return anonPortKept;
}
