// The progress dialog of the name resolution.
#include "shell/resolve_dialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "listing/list_texts.h"
#include "listing/name_resolution.h"

namespace {

class ResolveDialog : public QDialog {
public:
    ResolveDialog(QWidget* parent, const ResolveStarter& start) : QDialog(parent), start_(start) {
        setWindowTitle(kResolvingText);
        progress_ = new QProgressBar(this);
        progress_->setObjectName("progress");
        progress_->setTextVisible(false);
        progress_->setRange(0, 0);
        abort_ = new QPushButton("&Abort", this);
        abort_->setObjectName("abort");
        connect(abort_, &QPushButton::clicked, this, &ResolveDialog::reject);
        auto* buttonRow = new QHBoxLayout;
        buttonRow->addStretch(1);
        buttonRow->addWidget(abort_);
        buttonRow->addStretch(1);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(progress_);
        layout->addLayout(buttonRow);
        // Wide enough for the title with the counts of a long list.
        setMinimumWidth(
            fontMetrics().horizontalAdvance(QString::fromStdString(ResolvingProgressText(1000000, 1000000))) +
            120);
        timer_.setInterval(kResolveTickMs);
        connect(&timer_, &QTimer::timeout, this, &ResolveDialog::Tick);
    }

    // What starting the worker came to.
    ListStatus Started() const { return started_; }

    // The Abort button, Escape and the title bar's close box: the worker stops after the record
    // it is on, and the dialog stays until it has.
    void reject() override {
        resolveAbort = true;
        abort_->setEnabled(false);
        setWindowTitle(kAbortingText);
        repaint();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        if (shown_) {
            return;
        }
        shown_ = true;
        abort_->setEnabled(true);
        resolveAbort = false;
        resolveDone = false;
        resolveTotal = 0;  // no counts of an earlier pass before the worker gives its own
        resolveCurrent = 0;
        started_ = start_();
        if (started_ != ListStatus::Done) {
            resolveDone = true;  // no worker will: the first tick closes the dialog
        }
        timer_.start();
    }

    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        reject();
    }

private:
    void Tick() {
        if (resolveDone) {
            timer_.stop();
            accept();
            return;
        }
        if (resolveAbort) {
            return;
        }
        const int32_t total = resolveTotal;
        const int32_t current = resolveCurrent;
        progress_->setRange(0, total);
        progress_->setValue(current);
        setWindowTitle(QString::fromStdString(ResolvingProgressText(current, total)));
    }

    ResolveStarter start_;
    QProgressBar* progress_;
    QPushButton* abort_;
    QTimer timer_;
    bool shown_ = false;
    ListStatus started_ = ListStatus::Done;
};

}  // namespace

ListStatus RunResolveDialog(QWidget* parent, const ResolveStarter& start) {
    ResolveDialog dialog(parent, start);
    dialog.exec();
    return dialog.Started();
}
