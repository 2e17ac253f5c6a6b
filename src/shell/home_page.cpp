// The product's home page.
#include "shell/home_page.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/help_page.h"
#include "shell/url_opener.h"
#include "state/user_messages.h"

QUrl HomePageUrl() {
    return QUrl::fromLocalFile(QString::fromLocal8Bit(HelpPagePath()));
}

QString HomePageName() {
    return QLatin1String(kHelpPageFile);
}

QString HomePageNotOpenedText() {
    const QString path = HomePageUrl().toLocalFile();
    if (!QFileInfo(path).isFile()) {
        return QStringLiteral("The help page is missing: it should be the file\n%1").arg(path);
    }
    return QStringLiteral(
               "No program on this desktop could open the help page. Open this file in a web "
               "browser:\n%1")
        .arg(path);
}

void SayHomePageNotOpened(QWidget* owner) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kAppCaption), HomePageNotOpenedText(),
                    QMessageBox::Ok, owner);
    // The path is there to be copied into a browser.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

void OpenHomePage(QWidget* owner) {
    QPointer<QWidget> guardedOwner(owner);
    OpenUrl(HomePageUrl(), [guardedOwner] { SayHomePageNotOpened(guardedOwner.data()); });
}
