// The About box.
#include "shell/about_box.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/command_line.h"
#include "shell/home_page.h"
#include "shell/icons.h"
#include "shell/link_label.h"

namespace {

constexpr int kIconSize = 32;

// The port is the one a fresh installation listens on: the main window's label shows the port
// actually in use.
constexpr const char* kProxyHint =
    "To use Quillon you need to configure your browser to connect to Internet via proxy address "
    "127.0.0.1 and port 8088";

QLabel* IconLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(ProgramIcon().pixmap(kIconSize, kIconSize));
    label->setFixedSize(kIconSize, kIconSize);
    return label;
}

void BuildAboutBox(QDialog& box) {
    box.setWindowTitle(QStringLiteral("About Quillon"));

    // The links are made anew with each box, so that every opening shows them unvisited.
    // The page by its name: its path is the folder tessel happens to lie in (a build folder, say),
    // which means nothing to the reader; the tooltip still tells where it is.
    auto* webLink = new LinkLabel(HomePageName(), &box);
    webLink->setObjectName(QStringLiteral("webLink"));
    webLink->SetTarget(HomePageUrl().toString());
    webLink->setToolTip(HomePageUrl().toLocalFile());
    QPointer<QDialog> owner(&box);
    webLink->SetNotOpened([owner] { SayHomePageNotOpened(owner.data()); });
    auto* mailLink = new LinkLabel(QLatin1String(kFeedbackAddress), &box);
    mailLink->setObjectName(QStringLiteral("mailLink"));
    mailLink->SetTarget(QStringLiteral("mailto:%1?subject=quillon bug report").arg(kFeedbackAddress));

    auto* ok = new QPushButton(QStringLiteral("OK"), &box);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);

    auto* titles = new QVBoxLayout;
    titles->addWidget(new QLabel(QLatin1String(kProgramVersion), &box));
    titles->addWidget(webLink);
    auto* top = new QHBoxLayout;
    top->addWidget(IconLabel(&box), 0, Qt::AlignTop);
    top->addSpacing(kIconSize / 2);
    top->addLayout(titles, 1);
    top->addSpacing(kIconSize / 2);
    top->addWidget(ok, 0, Qt::AlignTop);

    auto* hint = new QLabel(QLatin1String(kProxyHint), &box);
    hint->setWordWrap(true);
    // About three lines, as wide as the box's upper row is anyway.
    hint->setMinimumWidth(hint->fontMetrics().averageCharWidth() * 44);

    auto* feedback = new QHBoxLayout;
    feedback->addStretch(1);
    feedback->addWidget(new QLabel(QStringLiteral("Send all bugs and suggestions to:"), &box));
    feedback->addWidget(mailLink);
    feedback->addStretch(1);

    auto* layout = new QVBoxLayout(&box);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(top);
    layout->addSpacing(kIconSize / 4);
    layout->addWidget(hint);
    layout->addSpacing(kIconSize / 4);
    layout->addLayout(feedback);
    layout->addWidget(new QLabel(QStringLiteral("Copyright (C) 2026 Varnholt"), &box), 0, Qt::AlignHCenter);
    ok->setFocus();
}

}  // namespace

void RunAboutBox(QWidget* owner) {
    QDialog box(owner);
    BuildAboutBox(box);
    box.exec();
}
