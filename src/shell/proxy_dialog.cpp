// The proxy dialog of "Add..." and "Edit...".
#include "shell/proxy_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <utility>

#include "shell/field_checks.h"

namespace {

bool IsBlank(QChar c) {
    return c == ' ' || c == '\t';
}

// "host:port" read as the import reads a line: the host runs from the first character that is
// no blank or tab up to the first blank, tab or colon; the port part is what follows the blanks,
// tabs and colons after it. Nothing when the text holds no colon.
std::optional<std::pair<QString, QString>> SplitHostPort(const QString& text) {
    if (!text.contains(':')) {
        return std::nullopt;
    }
    qsizetype at = 0;
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    const qsizetype hostStart = at;
    while (at < text.size() && !IsBlank(text[at]) && text[at] != ':') {
        ++at;
    }
    const QString host = text.mid(hostStart, at - hostStart);
    while (at < text.size() && (IsBlank(text[at]) || text[at] == ':')) {
        ++at;
    }
    return std::make_pair(host, text.mid(at).trimmed());
}

class ProxyDialog : public QDialog {
public:
    ProxyDialog(QWidget* parent, const ProxyEntry& initial) : QDialog(parent) {
        setWindowTitle("Add proxy");
        address_ = new QLineEdit(QString::fromStdString(initial.host), this);
        address_->setObjectName("address");
        // No more than 40 can be typed, but a longer host that "Edit..." shows stays whole, to be
        // shortened by the user: the limit follows the text down and never up again.
        address_->setMaxLength(qMax(kProxyAddressMost, static_cast<int>(address_->text().size())));
        connect(address_, &QLineEdit::textChanged, this, [this](const QString& text) {
            address_->setMaxLength(qMax(kProxyAddressMost, static_cast<int>(text.size())));
        });
        address_->setMinimumWidth(address_->fontMetrics().averageCharWidth() * 24);
        port_ = NumberField(initial.port, "port", this);

        auto* fields = new QHBoxLayout;
        fields->addWidget(new QLabel("Proxy address", this));
        fields->addWidget(address_, 1);
        fields->addSpacing(8);
        fields->addWidget(new QLabel("Port", this));
        fields->addWidget(port_);
        kind_ = new QComboBox(this);
        kind_->setObjectName("kind");
        for (const ProxyKind kind : kKinds) {
            kind_->addItem(ProxyKindName(kind));
        }
        kind_->setCurrentText(ProxyKindName(initial.access.kind));
        user_ = new QLineEdit(QString::fromStdString(initial.access.user), this);
        user_->setObjectName("user");
        password_ = new QLineEdit(QString::fromStdString(initial.access.password), this);
        password_->setObjectName("password");
        password_->setEchoMode(QLineEdit::Password);
        auto* access = new QFormLayout;
        access->addRow("Kind", kind_);
        access->addRow("User name", user_);
        access->addRow("Password", password_);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &ProxyDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &ProxyDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(fields);
        layout->addLayout(access);
        layout->addWidget(buttons);
    }

    void accept() override {
        // A port typed with the address is the one meant: the port field may still show 8080.
        if (const auto parts = SplitHostPort(address_->text())) {
            address_->setText(parts->first);
            port_->setText(parts->second);
        }
        std::optional<Refusal> refusal = CheckLength(address_, kProxyAddressMost);
        if (!refusal) {
            refusal = CheckInteger(port_, kProxyPortLowest, kProxyPortHighest);
        }
        if (refusal) {
            ShowRefusal(this, *refusal);
            return;
        }
        QDialog::accept();
    }

    ProxyEntry Entry() const {
        ProxyEntry entry{address_->text().toStdString(), IntegerOf(port_)};
        entry.access.kind = kKinds[std::max(0, kind_->currentIndex())];
        entry.access.user = user_->text().toStdString();
        entry.access.password = password_->text().toStdString();
        return entry;
    }

private:
    static constexpr ProxyKind kKinds[] = {ProxyKind::Http, ProxyKind::Socks4, ProxyKind::Socks4a,
                                           ProxyKind::Socks5, ProxyKind::Socks5h};
    QLineEdit* address_;
    QLineEdit* port_;
    QComboBox* kind_;
    QLineEdit* user_;
    QLineEdit* password_;
};

}  // namespace

std::optional<ProxyEntry> AskForProxy(QWidget* parent, const ProxyEntry& initial) {
    ProxyDialog dialog(parent, initial);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Entry();
}
