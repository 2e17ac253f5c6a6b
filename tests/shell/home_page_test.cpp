// The home page that ships beside tessel, and how the program finds and opens it.
#include "shell/home_page.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/help_page.h"
#include "gui_app.h"
#include "modal_watch.h"
#include "shell/url_opener.h"
#include "support/temp_dir.h"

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

// Beside the executable first (a build's own page wins over an installed one), then in the data
// folders, as the package puts it in /usr/share/quillon.
TEST(HomePage, IsFoundBesideTheExecutableOrInTheDataFolders) {
    TempDir root;
    const std::string bin = root.File("bin");
    const std::string local = root.File("local");
    const std::string share = root.File("share");
    for (const std::string& folder : {bin, local + "/quillon", share + "/quillon"}) {
        std::filesystem::create_directories(folder);
    }
    const std::string beside = bin + "/quillon-home.html";
    const std::string installed = share + "/quillon/quillon-home.html";
    const std::vector<std::string> dataFolders = {local, share + "/"};
    EXPECT_EQ(FindHelpPage(bin, dataFolders), beside) << "found nowhere: where a build has it";
    WriteFileText(installed, "");
    EXPECT_EQ(FindHelpPage(bin, dataFolders), installed);
    WriteFileText(beside, "");
    EXPECT_EQ(FindHelpPage(bin, dataFolders), beside);
}

TEST(HomePage, OpensThroughTheOpener) {
    GuiApp();
    std::vector<QUrl> opened;
    SetUrlOpener([&](const QUrl& target) {
        opened.push_back(target);
        return true;
    });
    ModalWatch watch;
    OpenHomePage(nullptr);
    SetUrlOpener({});
    EXPECT_EQ(opened, std::vector<QUrl>{HomePageUrl()});
    EXPECT_TRUE(HomePageUrl().isLocalFile());
    EXPECT_TRUE(watch.boxes().empty());
}

// Where nothing can open the page (no xdg-open and no browser Qt knows, or xdg-open finding no
// program for it), a box says so and gives the page's path; where xdg-open opens it, no box.
TEST(HomePage, WhenNothingCanOpenItABoxGivesItsPath) {
    GuiApp();
    TempDir tools;
    TempDir data;
    const std::string page = data.File("quillon/quillon-home.html");
    std::filesystem::create_directories(data.File("quillon"));
    WriteFileText(page, "<html></html>");
    const std::string savedPath = std::getenv("PATH");
    const char* savedBrowser = std::getenv("BROWSER");
    const std::string savedBrowserText = savedBrowser != nullptr ? savedBrowser : "";
    setenv("XDG_DATA_DIRS", data.path().c_str(), 1);
    setenv("XDG_DATA_HOME", tools.File("nowhere").c_str(), 1);
    unsetenv("BROWSER");
    unsetenv("DEFAULT_BROWSER");
    ASSERT_EQ(HomePageUrl().toLocalFile().toStdString(), page);

    // A stand-in xdg-open that notes its argument and ends as told.
    const auto opener = [&](int exitCode) {
        const std::string script = tools.File("xdg-open");
        WriteFileText(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + tools.File("opened") + "'\nexit " +
                                  std::to_string(exitCode) + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool box;
    };
    const Case cases[] = {
        {"no xdg-open, no browser", [&] { std::filesystem::remove(tools.File("xdg-open")); }, true},
        {"xdg-open finds no program", [&] { opener(3); }, true},
        {"xdg-open's program fails", [&] { opener(4); }, true},
        {"xdg-open opens it", [&] { opener(0); }, false},
    };
    setenv("PATH", tools.path().c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tools.File("opened"));
        c.arrange();
        ModalWatch watch;
        OpenHomePage(nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return OpenersWatched() == 0; }, 10000));
        if (std::filesystem::exists(tools.File("xdg-open"))) {
            EXPECT_EQ(ReadFileText(tools.File("opened")), page);
        }
        ASSERT_EQ(watch.boxes().size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(watch.boxes()[0].caption, "Quillon");
            EXPECT_EQ(
                watch.boxes()[0].text.toStdString(),
                "No program on this desktop could open the help page. Open this file in a web browser:\n" +
                    page);
        }
    }
    // A page that is missing altogether is named as missing.
    std::filesystem::remove(page);
    EXPECT_EQ(HomePageNotOpenedText(),
              "The help page is missing: it should be the file\n" + HomePageUrl().toLocalFile());
    setenv("PATH", savedPath.c_str(), 1);
    if (savedBrowser != nullptr) {
        setenv("BROWSER", savedBrowserText.c_str(), 1);
    }
}
