// The home page that ships beside tessel, and how the program finds and opens it.
#include "shell/home_page.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cstdlib>
#include <vector>

#include "gui_app.h"
#include "shell/url_opener.h"

namespace {

QString BuildDir() {
    const char* dir = std::getenv("QUILLON_BUILD_DIR");
    return dir != nullptr ? QString::fromLocal8Bit(dir) : QString();
}

}  // namespace

TEST(HomePage, LiesBesideTesselAndTellsHowToUseTheRelay) {
    ASSERT_FALSE(BuildDir().isEmpty()) << "QUILLON_BUILD_DIR is not set";
    QDir build(BuildDir());
    ASSERT_TRUE(build.exists("tessel"));
    QFile page(build.filePath("quillon-home.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << page.fileName().toStdString();
    QString html = QString::fromUtf8(page.readAll());

    for (const char* needed :
         {"127.0.0.1", "8088", "Options...", "Proxy servers list", "Import proxy list...", "Check all",
          "host</i>:<i>port", "tessel --headless", "tessel --check"}) {
        EXPECT_TRUE(html.contains(QLatin1String(needed))) << needed;
    }
    // Quillon has no web site: the page points nowhere on the Internet.
    EXPECT_FALSE(html.contains(
        QRegularExpression("(https?|ftp)://|www\\.", QRegularExpression::CaseInsensitiveOption)));
}

TEST(HomePage, IsTheFileBesideTheRunningProgramAndOpensThroughTheOpener) {
    GuiApp();
    QUrl url = HomePageUrl();
    ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    EXPECT_EQ(url.toLocalFile(), QDir(QCoreApplication::applicationDirPath()).filePath("quillon-home.html"));

    std::vector<QUrl> opened;
    SetUrlOpener([&](const QUrl& target) {
        opened.push_back(target);
        return true;
    });
    EXPECT_TRUE(OpenHomePage());
    SetUrlOpener({});
    EXPECT_EQ(opened, std::vector<QUrl>{url});
}
