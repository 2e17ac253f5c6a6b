// Answers the modal boxes that the code under test opens.
#include "modal_watch.h"

#include <QAbstractButton>
#include <QApplication>

namespace {

// Ten milliseconds between looks, 1000 looks at most: the watch gives up after about ten seconds.
constexpr int kLookMs = 10;
constexpr int kMostLooks = 1000;

}  // namespace

// The timer starts at once, so the watch must exist before the code that opens the modal runs.
ModalWatch::ModalWatch(QMessageBox::StandardButton answer, OtherDialogs others)
    : answer_(answer), others_(others) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(kLookMs);
}

void ModalWatch::Look() {
    // The look that reaches the limit still runs; only the later ones stop.
    if (++looks_ >= kMostLooks) {
        timer_.stop();
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
        // A box without the chosen button is rejected instead, so that it still closes.
        if (QAbstractButton* button = box->button(answer_)) {
            button->click();
        } else {
            box->reject();
        }
    } else if (auto* dialog = qobject_cast<QDialog*>(modal);
               dialog != nullptr && others_ == OtherDialogs::Cancel) {
        ++otherDialogs_;
        dialog->reject();
    }
}
