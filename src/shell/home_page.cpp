// The product's home page.
#include "shell/home_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "shell/url_opener.h"

namespace {

// The build and the installation put the page beside tessel under this name.
constexpr const char* kHomePageFile = "quillon-home.html";

QString ExecutableFolder() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    // Before the application object exists (and in programs that never make one) the kernel
    // still knows where the executable lies.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

}  // namespace

QUrl HomePageUrl() {
    return QUrl::fromLocalFile(QDir(ExecutableFolder()).absoluteFilePath(QLatin1String(kHomePageFile)));
}

QString HomePageName() {
    return QLatin1String(kHomePageFile);
}

bool OpenHomePage() {
    return OpenUrl(HomePageUrl());
}
