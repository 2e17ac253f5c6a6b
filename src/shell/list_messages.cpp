// The list page's message boxes.
#include "shell/list_messages.h"

#include <QMessageBox>

#include "state/user_messages.h"

namespace {

int Show(QWidget* parent, QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromLatin1(kAppCaption), text, buttons, parent);
    return box.exec();
}

}  // namespace

void ShowRefusalBox(QWidget* parent, const QString& text) {
    Show(parent, QMessageBox::Critical, text, QMessageBox::Ok);
}

bool Confirm(QWidget* parent, const QString& text) {
    return Show(parent, QMessageBox::Question, text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

void ShowInformation(QWidget* parent, const QString& text) {
    Show(parent, QMessageBox::Information, text, QMessageBox::Ok);
}

void ShowExclamation(QWidget* parent, const QString& text) {
    Show(parent, QMessageBox::Warning, text, QMessageBox::Ok);
}
