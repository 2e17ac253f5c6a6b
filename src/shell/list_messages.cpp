// The list page's message boxes.
#include "shell/list_messages.h"

#include <QMessageBox>

#include "listing/list_texts.h"
#include "state/user_messages.h"

namespace {

int Show(QWidget* parent, QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromLatin1(kAppCaption), text, buttons, parent);
    return box.exec();
}

// "1 proxy was added", "2 lines were skipped" ...
QString Counted(int64_t count, const char* one, const char* many, const char* verb) {
    return QString("%1 %2 %3 %4")
        .arg(count)
        .arg(QString::fromLatin1(count == 1 ? one : many))
        .arg(QString::fromLatin1(count == 1 ? "was" : "were"))
        .arg(QString::fromLatin1(verb));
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

QString ImportResultText(int64_t added, int64_t skipped) {
    return Counted(added, "proxy", "proxies", "added") + "; " + Counted(skipped, "line", "lines", "skipped") +
           ".\n\n" + QString::fromLatin1(kNeedCheckAllText);
}

QString AnonymityVerdictText(const std::string& host, int32_t port, bool responding, bool anonymous,
                             TestFailure failure) {
    const QString proxy = QString("The proxy server %1:%2").arg(QString::fromStdString(host)).arg(port);
    if (!responding) {
        const QString why = QString::fromLatin1(TestFailureText(failure));
        return proxy + " does not work" + (why.isEmpty() ? QString() : " (" + why + ")") + ".";
    }
    return proxy + (anonymous ? " works and is anonymous." : " works, but it is not anonymous.");
}

QString NothingExportedText(const QString& path, bool anonymousOnly) {
    return QString("No proxy was written to %1: the list has no working%2 proxy.")
        .arg(path, anonymousOnly ? " anonymous" : "");
}
