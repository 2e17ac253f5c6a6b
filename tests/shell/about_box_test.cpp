// The About box: its texts, and its two links driven with the mouse through a recording opener.
#include "shell/about_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <functional>
#include <vector>

#include "gui_app.h"
#include "modal_watch.h"
#include "shell/home_page.h"
#include "shell/link_label.h"
#include "shell/url_opener.h"

namespace {

const QColor kBlue(0, 0, 255);
const QColor kPurple(128, 0, 128);

// Runs the About box as the main window does and calls `act` once it is up; then ends it with
// its OK button.
void WithAboutBox(const std::function<void(QDialog&)>& act) {
    GuiApp();
    bool acted = false;
    QDeadlineTimer deadline(10000);
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            if (deadline.hasExpired()) {
                poll.stop();
            }
            return;
        }
        poll.stop();
        acted = true;
        act(*box);
        auto* ok = box->findChild<QPushButton*>();
        if (ok != nullptr) {
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        if (box->isVisible()) {
            ADD_FAILURE() << "OK did not end the About box";
            box->reject();
        }
    });
    poll.start();
    RunAboutBox(nullptr);
    poll.stop();
    EXPECT_TRUE(acted) << "the About box never showed";
}

LinkLabel* Link(QDialog& box, const char* name) {
    auto* link = dynamic_cast<LinkLabel*>(box.findChild<QLabel*>(QLatin1String(name)));
    EXPECT_NE(link, nullptr) << name;
    return link;
}

// Clicks the link and tells whether it was there to click.
bool Click(QDialog& box, const char* name) {
    LinkLabel* link = Link(box, name);
    if (link != nullptr) {
        QTest::mouseClick(link, Qt::LeftButton);
    }
    return link != nullptr;
}

QColor Colour(const QLabel* label) {
    if (label == nullptr) {
        return QColor();
    }
    return label->palette().color(label->foregroundRole());
}

QUrl MailTarget() {
    return QUrl(QStringLiteral("mailto:%1?subject=quillon bug report").arg(kFeedbackAddress));
}

// Puts a recording opener in place for a test; the desktop's comes back afterwards.
class RecordingOpener {
public:
    explicit RecordingOpener(bool result) {
        SetUrlOpener([this, result](const QUrl& url) {
            opened.push_back(url);
            return result;
        });
    }
    ~RecordingOpener() { SetUrlOpener({}); }
    std::vector<QUrl> opened;
};

}  // namespace

TEST(AboutBox, ShowsTheProgramTheProxyAddressAndTheFeedbackAddressUncut) {
    WithAboutBox([](QDialog& box) {
        EXPECT_EQ(box.windowTitle(), "About Quillon");
        EXPECT_TRUE(box.isModal());
        QStringList texts;
        for (QLabel* label : box.findChildren<QLabel*>()) {
            texts << label->text();
            // Every text is shown whole: the box is as large as its texts need.
            int neededHeight =
                label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            if (!label->wordWrap()) {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            }
            EXPECT_GE(label->height(), neededHeight) << label->text().toStdString();
        }
        for (const char* expected :
             {"Quillon v0.8 beta",
              "To use Quillon you need to configure your browser to connect to Internet via proxy address "
              "127.0.0.1 and port 8088",
              "Send all bugs and suggestions to:", "Copyright (C) 2026 Varnholt", kFeedbackAddress}) {
            EXPECT_TRUE(texts.contains(QLatin1String(expected))) << expected;
        }
        // The home page by its name, the same on every machine; where it lies is for the tooltip.
        LinkLabel* web = Link(box, "webLink");
        ASSERT_NE(web, nullptr);
        EXPECT_EQ(web->text().toStdString(), "quillon-home.html");
        EXPECT_EQ(web->toolTip(), HomePageUrl().toLocalFile());
        const QString folder = QCoreApplication::applicationDirPath();
        for (const QString& text : texts) {
            EXPECT_FALSE(text.contains(folder)) << text.toStdString();
        }

        auto buttons = box.findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), "OK");
        EXPECT_TRUE(buttons[0]->isDefault());
    });
}

TEST(AboutBox, LinksAreUnderlinedWithTheHandCursorOnlyOverThem) {
    WithAboutBox([](QDialog& box) {
        for (const char* name : {"webLink", "mailLink"}) {
            LinkLabel* link = Link(box, name);
            ASSERT_NE(link, nullptr);
            EXPECT_TRUE(link->font().underline()) << name;
            EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << name;
        }
        EXPECT_EQ(box.cursor().shape(), Qt::ArrowCursor);
    });
}

TEST(AboutBox, ClickOpensTheTargetAndTurnsPurpleOnlyWhenItOpened) {
    struct Case {
        const char* link;
        QUrl target;
        bool opens;
        QColor after;
        bool pathBox;  // a box gives the help page's path
    };
    const Case cases[] = {
        {"webLink", HomePageUrl(), true, kPurple, false},
        {"mailLink", MailTarget(), true, kPurple, false},
        // Nothing takes the target (no browser, no mail program): the link stays blue, and the
        // user learns where the help page is, or hears a beep for the mail link.
        {"webLink", HomePageUrl(), false, kBlue, true},
        {"mailLink", MailTarget(), false, kBlue, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + (c.opens ? " opens" : " cannot open"));
        RecordingOpener opener(c.opens);
        WithAboutBox([&](QDialog& box) {
            LinkLabel* link = Link(box, c.link);
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(Colour(link), kBlue);
            ModalWatch watch(QMessageBox::Ok, ModalWatch::OtherDialogs::Leave);
            QTest::mouseClick(link, Qt::LeftButton);
            ASSERT_EQ(opener.opened.size(), 1u);
            EXPECT_EQ(opener.opened[0], c.target);
            EXPECT_EQ(Colour(link), c.after);
            EXPECT_TRUE(box.isVisible());
            ASSERT_EQ(watch.boxes().size(), c.pathBox ? 1u : 0u);
            if (c.pathBox) {
                EXPECT_EQ(watch.boxes()[0].text, HomePageNotOpenedText());
                EXPECT_TRUE(watch.boxes()[0].text.endsWith(HomePageUrl().toLocalFile()));
            }
        });
    }
}

TEST(AboutBox, MailLinkAsksForTheBugReportSubject) {
    RecordingOpener opener(true);
    WithAboutBox([&](QDialog& box) { Click(box, "mailLink"); });
    ASSERT_EQ(opener.opened.size(), 1u);
    const QUrl& url = opener.opened[0];
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), QLatin1String(kFeedbackAddress));
    EXPECT_EQ(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded), "quillon bug report");
}

TEST(AboutBox, EachOpeningStartsBothLinksBlue) {
    RecordingOpener opener(true);
    WithAboutBox([](QDialog& box) {
        ASSERT_TRUE(Click(box, "webLink") && Click(box, "mailLink"));
        EXPECT_EQ(Colour(Link(box, "webLink")), kPurple);
        EXPECT_EQ(Colour(Link(box, "mailLink")), kPurple);
    });
    WithAboutBox([](QDialog& box) {
        EXPECT_EQ(Colour(Link(box, "webLink")), kBlue);
        EXPECT_EQ(Colour(Link(box, "mailLink")), kBlue);
    });
    EXPECT_EQ(opener.opened.size(), 2u);
}
