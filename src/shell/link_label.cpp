// A text label that behaves as a hyperlink.
#include "shell/link_label.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>

#include "shell/url_opener.h"

namespace {

const QColor kUnvisitedColour(0, 0, 255);
const QColor kVisitedColour(128, 0, 128);

}  // namespace

LinkLabel::LinkLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    // Plain text: a caption holding '<' must show as it is, not as markup.
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    Paint();
}

void LinkLabel::SetTarget(const QString& target) {
    target_ = target;
}

void LinkLabel::SetNotOpened(std::function<void()> notOpened) {
    notOpened_ = std::move(notOpened);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A click is a press and release of the left button over the label, as for a push button: a
    // press dragged off the link opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Open();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::Open() {
    if (target_.isEmpty()) {
        target_ = text();
    }
    visited_ = true;
    Paint();
    QPointer<LinkLabel> self(this);
    OpenUrl(QUrl(target_), [self, notOpened = notOpened_] {
        // Nothing on this desktop takes the target (no browser, no mail program): the link is
        // unvisited again, since the user never got there.
        if (self) {
            self->visited_ = false;
            self->Paint();
        }
        if (notOpened) {
            notOpened();
        } else {
            QApplication::beep();
        }
    });
}

void LinkLabel::Paint() {
    QPalette colours = palette();
    const QColor& colour = visited_ ? kVisitedColour : kUnvisitedColour;
    colours.setColor(QPalette::WindowText, colour);
    setPalette(colours);
    update();
}
