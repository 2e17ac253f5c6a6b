// The "Advanced options" page.
#include "shell/advanced_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "checking/local_identity.h"
#include "shell/field_checks.h"
#include "shell/identity_lookup.h"
#include "state/settings.h"

namespace {

constexpr int kSecondsLowest = 2;
constexpr int kSecondsHighest = 600;
constexpr int kLogNameMost = 120;
constexpr int kLocalIpMost = 16;
constexpr int kLocalHostMost = 256;

// The ranges of the "When a proxy fails" group.
constexpr int kConnectSecondsLowest = 1;
constexpr int kConnectSecondsHighest = 60;
constexpr int kTriesLowest = 1;
constexpr int kTriesHighest = 10;
constexpr int kFirstByteSecondsLowest = 2;
constexpr int kFirstByteSecondsHighest = 300;
constexpr int kDemoteAfterHighest = 100;
constexpr int kRecheckMinutesHighest = 1440;  // a day

QLineEdit* TextField(const char* name, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    return field;
}

// An identity field: the override's text when it is on, else empty until the discovery ends.
void FillIdentity(QLineEdit* field, bool overridden, const SharedText& overrideText, int most) {
    FillText(field, overridden ? overrideText.Get() : std::string(), most);
    if (!overridden) {
        field->setPlaceholderText("(looking it up...)");
    }
}

}  // namespace

AdvancedPage::AdvancedPage(QWidget* parent)
    : QWidget(parent), ipAwaited_(OverrideIP == 0), hostAwaited_(OverrideHost == 0) {
    // Made in tab order.
    log_ = CheckBox("Connection log file (might get very large!):", ConnectionsLog, this);
    logName_ = TextField("logName", this);
    FillText(logName_, ConnectionsLogName.Get(), kLogNameMost);
    drop_ = CheckBox("Drop connection if no data received last", bDropConnectionTimeout, this);
    dropTimeout_ = NumberField(DropConnectionTimeout, "dropTimeout", this);
    ip_ = TextField("localIp", this);
    FillIdentity(ip_, !ipAwaited_, OverrideLocalIP, kLocalIpMost);
    overrideIp_ = CheckBox("Override IP", OverrideIP, this);
    host_ = TextField("localHost", this);
    FillIdentity(host_, !hostAwaited_, OverrideLocalHost, kLocalHostMost);
    overrideHost_ = CheckBox("Override host", OverrideHost, this);
    remoteClients_ = CheckBox("Accept connections from other computers", AllowRemoteClients, this);
    connectTimeout_ = NumberField(RelayConnectTimeOut, "relayConnectTimeOut", this);
    tries_ = NumberField(RelayTries, "relayTries", this);
    firstByteTimeout_ = NumberField(FirstByteTimeOut, "firstByteTimeOut", this);
    demoteAfter_ = NumberField(DemoteAfterFailures, "demoteAfterFailures", this);
    recheckMinutes_ = NumberField(RecheckMinutes, "recheckMinutes", this);

    auto* relay = new QGridLayout;
    relay->addWidget(log_, 0, 0);
    relay->addWidget(logName_, 0, 1, 1, 2);
    relay->addWidget(drop_, 1, 0);
    auto* seconds = new QHBoxLayout;
    seconds->addWidget(dropTimeout_);
    seconds->addWidget(new QLabel("sec.", this));
    seconds->addStretch();
    relay->addLayout(seconds, 1, 1, 1, 2);
    relay->setColumnStretch(1, 1);

    auto* identity = new QGridLayout;
    identity->addWidget(new QLabel("Local IP:", this), 0, 0);
    identity->addWidget(ip_, 0, 1);
    identity->addWidget(overrideIp_, 0, 2);
    identity->addWidget(new QLabel("Local host:", this), 1, 0);
    identity->addWidget(host_, 1, 1);
    identity->addWidget(overrideHost_, 1, 2);
    identity->setColumnStretch(1, 1);

    auto* failing = new QGroupBox("When a proxy fails", this);
    auto* failures = new QGridLayout(failing);
    // One line a setting: what it does, its field, and its unit with what 0 means.
    auto addLine = [this, failures](const char* label, QLineEdit* field, const char* unit, const char* tip) {
        const int line = failures->rowCount();
        auto* caption = new QLabel(label, this);
        auto* after = new QLabel(unit, this);
        for (QWidget* part :
             {static_cast<QWidget*>(caption), static_cast<QWidget*>(field), static_cast<QWidget*>(after)}) {
            part->setToolTip(tip);
        }
        failures->addWidget(caption, line, 0);
        failures->addWidget(field, line, 1);
        failures->addWidget(after, line, 2);
    };
    addLine("Give up connecting to a proxy after", connectTimeout_, "sec. (1 to 60)",
            "An upstream connect that takes longer counts as failed, and the next proxy is tried.");
    addLine("Try a browser connection on up to", tries_, "proxies (1 to 10)",
            "How many different proxies one browser connection may be tried on before the browser "
            "gets an error page. 1 tries one proxy only.");
    addLine("Wait for a proxy's first reply byte", firstByteTimeout_, "sec. (2 to 300)",
            "A proxy that sends nothing back within this time counts as failed, and the next proxy "
            "is tried.");
    addLine("Mark a proxy not working after", demoteAfter_, "failures in a row (0: never)",
            "After this many failed connections in a row a proxy is no longer used until a re-check "
            "or a test finds it working. 0 never marks a proxy this way.");
    addLine("Re-check proxies in the background every", recheckMinutes_, "min. (0: never)",
            "Tests the working proxies that carried no connection since the last re-check, and the "
            "proxies marked not working after failures. 0 turns the re-check off.");
    failures->setColumnStretch(2, 1);

    auto* page = new QVBoxLayout(this);
    page->addLayout(relay);
    page->addSpacing(8);
    page->addLayout(identity);
    page->addSpacing(8);
    page->addWidget(remoteClients_);
    page->addSpacing(8);
    page->addWidget(failing);
    page->addStretch();

    // Each edit is usable only while its box is ticked; unticking keeps what it holds.
    auto follow = [](QCheckBox* box, QLineEdit* field) { field->setEnabled(box->isChecked()); };
    follow(log_, logName_);
    follow(drop_, dropTimeout_);
    follow(overrideIp_, ip_);
    follow(overrideHost_, host_);
    connect(log_, &QCheckBox::clicked, this, [this, follow] { follow(log_, logName_); });
    connect(drop_, &QCheckBox::clicked, this, [this, follow] { follow(drop_, dropTimeout_); });
    for (QCheckBox* box : {overrideIp_, overrideHost_}) {
        connect(box, &QCheckBox::clicked, this, [this, follow] {
            follow(overrideIp_, ip_);
            follow(overrideHost_, host_);
        });
    }
    connect(ip_, &QLineEdit::textEdited, this, [this] { ipAwaited_ = false; });
    connect(host_, &QLineEdit::textEdited, this, [this] { hostAwaited_ = false; });

    // Always asked for: the discovery also refreshes the identity that the checker uses.
    AwaitLocalIdentity(this, [this] { ShowDiscoveredIdentity(); });
}

void AdvancedPage::ShowDiscoveredIdentity() {
    if (ipAwaited_) {
        ip_->setText(QString::fromStdString(localIpText.Get()));
        ip_->setPlaceholderText({});
        ipAwaited_ = false;
    }
    if (hostAwaited_) {
        host_->setText(QString::fromStdString(localHostName.Get()));
        host_->setPlaceholderText({});
        hostAwaited_ = false;
    }
}

std::optional<Refusal> AdvancedPage::CheckFields() const {
    for (std::optional<Refusal> refusal : {
             CheckLength(logName_, kLogNameMost),
             CheckInteger(dropTimeout_, kSecondsLowest, kSecondsHighest),
             CheckLength(ip_, kLocalIpMost),
             CheckLength(host_, kLocalHostMost),
             CheckInteger(connectTimeout_, kConnectSecondsLowest, kConnectSecondsHighest),
             CheckInteger(tries_, kTriesLowest, kTriesHighest),
             CheckInteger(firstByteTimeout_, kFirstByteSecondsLowest, kFirstByteSecondsHighest),
             CheckInteger(demoteAfter_, 0, kDemoteAfterHighest),
             CheckInteger(recheckMinutes_, 0, kRecheckMinutesHighest),
         }) {
        if (refusal) {
            return refusal;
        }
    }
    return std::nullopt;
}

bool AdvancedPage::RemoteClients() const {
    return remoteClients_->isChecked();
}

void AdvancedPage::Apply(bool remoteClients) {
    ConnectionsLogName.Set(logName_->text().toStdString());
    ConnectionsLog = log_->isChecked() ? 1 : 0;
    bDropConnectionTimeout = drop_->isChecked() ? 1 : 0;
    DropConnectionTimeout = IntegerOf(dropTimeout_);
    OverrideHost = overrideHost_->isChecked() ? 1 : 0;
    OverrideIP = overrideIp_->isChecked() ? 1 : 0;
    // Stored whether or not their override is on, so an override off stores what was discovered;
    // a field still waiting for the discovery has shown nothing, and the store keeps its value.
    if (!hostAwaited_) {
        OverrideLocalHost.Set(host_->text().toStdString());
    }
    if (!ipAwaited_) {
        OverrideLocalIP.Set(ip_->text().toStdString());
    }
    AllowRemoteClients = remoteClients ? 1 : 0;
    RelayConnectTimeOut = IntegerOf(connectTimeout_);
    RelayTries = IntegerOf(tries_);
    FirstByteTimeOut = IntegerOf(firstByteTimeout_);
    DemoteAfterFailures = IntegerOf(demoteAfter_);
    RecheckMinutes = IntegerOf(recheckMinutes_);
    WriteAdvancedSettings();
}
