// The file dialogs of the list page.
#include "shell/list_file_dialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QStringList>

#include "listing/list_texts.h"

namespace {

// kTextFileFilters in its "name|pattern|name|pattern||" form; Qt shows the name and reads the
// pattern from its parentheses.
QStringList FilterNames() {
    const QStringList parts = QString::fromLatin1(kTextFileFilters).split('|', Qt::SkipEmptyParts);
    QStringList names;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        names.append(parts[i]);
    }
    return names;
}

// The folder of the file chosen last, by any of the three dialogs, for this run: lists are
// usually imported from and exported to one place.
QString& LastFolder() {
    static QString folder;
    return folder;
}

QString Choose(QWidget* parent, QFileDialog::AcceptMode mode, const QString& defaultName,
               bool* withCredentials = nullptr) {
    // Qt's own dialog, the same on every desktop; the platform's would not take the filter rule
    // below.
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromLatin1(kTextFileExtension));
    const QStringList filters = FilterNames();
    dialog.setNameFilters(filters);
    // "*.*" means every file where the filters come from, but on this system only names with a
    // dot: the second filter shows every file, as its name says.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, filters](const QString& filter) {
                         if (filter == filters.value(1)) {
                             if (auto* files = dialog.findChild<QFileSystemModel*>()) {
                                 files->setNameFilters({});
                             }
                         }
                     });
    if (!LastFolder().isEmpty()) {
        dialog.setDirectory(LastFolder());
    }
    QCheckBox* credentials = nullptr;
    if (withCredentials != nullptr) {
        // Below the name and the filter; off unless the user asks, since such a file is often
        // passed on.
        credentials = new QCheckBox("Write user names and passwords", &dialog);
        credentials->setObjectName("withCredentials");
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            grid->addWidget(credentials, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    dialog.selectFile(defaultName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    if (credentials != nullptr) {
        *withCredentials = credentials->isChecked();
    }
    const QString chosen = dialog.selectedFiles().constFirst();
    LastFolder() = QFileInfo(chosen).absolutePath();
    return chosen;
}

}  // namespace

QString ChooseImportFile(QWidget* parent) {
    return Choose(parent, QFileDialog::AcceptOpen, QString::fromLatin1(kImportDefaultName));
}

QString ChooseExportFile(QWidget* parent, const QString& defaultName, bool* withCredentials) {
    return Choose(parent, QFileDialog::AcceptSave, defaultName, withCredentials);
}
