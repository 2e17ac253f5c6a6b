// The dialogs of the list's web addresses.
#include "shell/list_sources_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <vector>

#include "app/source_refresh.h"
#include "listing/list_download.h"
#include "state/settings.h"
#include "state/user_messages.h"

namespace {

// Why `text` cannot be downloaded, or empty when it can.
QString AddressProblem(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!IsListAddress(text.trimmed().toStdString()) || !url.isValid() || url.host().isEmpty()) {
        return QStringLiteral("Enter a web address that starts with http:// or https://");
    }
    return {};
}

QLineEdit* AddressField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName("address");
    field->setPlaceholderText(QStringLiteral("https://"));
    field->setMinimumWidth(field->fontMetrics().averageCharWidth() * 60);
    return field;
}

QLabel* ProblemLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("problem");
    label->setStyleSheet(QStringLiteral("color: #b00000"));
    label->hide();
    return label;
}

}  // namespace

std::optional<std::string> AskForListAddress(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Import from address"));
    QLineEdit* field = AddressField(&dialog);
    QLabel* problem = ProblemLabel(&dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Address of a proxy list (downloaded directly):"), &dialog));
    layout->addWidget(field);
    layout->addWidget(problem);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const QString why = AddressProblem(field->text());
        if (why.isEmpty()) {
            dialog.accept();
            return;
        }
        problem->setText(why);
        problem->show();
        field->setFocus();
        field->selectAll();
    });
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return field->text().trimmed().toStdString();
}

void EditListSources(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("List sources"));
    auto* sources = new QListWidget(&dialog);
    sources->setObjectName("sources");
    for (const std::string& source : ListSources()) {
        sources->addItem(QString::fromStdString(source));
    }
    QLineEdit* field = AddressField(&dialog);
    QLabel* problem = ProblemLabel(&dialog);
    auto* add = new QPushButton(QStringLiteral("&Add"), &dialog);
    auto* remove = new QPushButton(QStringLiteral("&Remove"), &dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);

    auto* entry = new QHBoxLayout;
    entry->addWidget(field, 1);
    entry->addWidget(add);
    entry->addWidget(remove);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(QStringLiteral("With \"Auto-update proxy list\" on, these lists are downloaded "
                                  "again every %1 hours and their new proxies appended.")
                       .arg(SourcesRefreshHours.load()),
                   &dialog));
    layout->addWidget(sources, 1);
    layout->addLayout(entry);
    layout->addWidget(problem);
    layout->addWidget(buttons);

    QObject::connect(add, &QPushButton::clicked, &dialog, [=] {
        const QString text = field->text().trimmed();
        const QString why = AddressProblem(text);
        problem->setText(why);
        problem->setVisible(!why.isEmpty());
        if (!why.isEmpty()) {
            return;
        }
        if (sources->findItems(text, Qt::MatchExactly).isEmpty()) {
            sources->addItem(text);
        }
        field->clear();
    });
    QObject::connect(remove, &QPushButton::clicked, &dialog,
                     [sources] { qDeleteAll(sources->selectedItems()); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    std::vector<std::string> kept;
    for (int i = 0; i < sources->count(); ++i) {
        kept.push_back(sources->item(i)->text().toStdString());
    }
    SetListSources(std::move(kept));
    WriteListSources();
    WakeSourceRefresh();
}
