// The file dialogs of the list page's import and export: Qt's own dialog, with the default name,
// the extension "txt" and the two filters "Text files (*.txt)" and "All Files (*.*)". Each starts
// in the folder of the file chosen last in any of them while the program runs (at first, the
// platform's default).
#pragma once

#include <QString>

class QWidget;

// An existing file to import; empty when the user cancels.
QString ChooseImportFile(QWidget* parent);

// The file to export into, starting with `defaultName`; the user confirms before an existing file
// is overwritten. Empty when the user cancels. With `withCredentials` given, the dialog has the
// check box "Write user names and passwords" (off), and its state goes there on OK.
QString ChooseExportFile(QWidget* parent, const QString& defaultName, bool* withCredentials = nullptr);
