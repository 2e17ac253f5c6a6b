// The wait boxes of the list page.
#include "shell/wait_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "state/threads.h"

namespace {

class WaitBox : public QDialog {
public:
    WaitBox(QWidget* parent, const QString& text, int startDelayMs, std::function<void()> job)
        : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
          job_(std::move(job)),
          startDelayMs_(startDelayMs),
          state_(std::make_shared<State>()) {
        state_->box = this;
        setObjectName("waitBox");
        setWindowTitle(text.section('\n', 0, 0));  // unseen, but it names the window to the desktop
        setModal(true);
        auto* frame = new QFrame(this);
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        frame->setLineWidth(2);
        auto* label = new QLabel(text, frame);
        label->setObjectName("waitText");
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        auto* inside = new QVBoxLayout(frame);
        inside->setContentsMargins(16, 16, 16, 16);
        inside->addWidget(label);
        auto* outside = new QVBoxLayout(this);
        outside->setContentsMargins(0, 0, 0, 0);
        outside->addWidget(frame);
        // The size of the box the user knows: some 186 by 51 dialog units.
        const QFontMetrics metrics = fontMetrics();
        setMinimumSize(qMax(metrics.averageCharWidth() * 186 / 4,
                            metrics.horizontalAdvance(text.section('\n', 0, 0)) + 48),
                       metrics.height() * 51 / 8);
    }

    ~WaitBox() override { state_->box = nullptr; }

    bool Started() const { return started_; }
    bool Ended() const { return state_->ended; }

    // Closing is refused once the job has started: the box goes when the job ends.
    void reject() override {
        if (!started_) {
            QDialog::reject();
        }
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        if (!timerStarted_) {
            timerStarted_ = true;
            QTimer::singleShot(startDelayMs_, this, &WaitBox::Start);
        }
    }

    void closeEvent(QCloseEvent* event) override {
        if (started_) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }

private:
    // Shared with the worker, which may outlive the box when the program closes meanwhile. `box`
    // and `ended` are touched only on the GUI thread.
    struct State {
        QPointer<WaitBox> box;
        bool ended = false;
    };

    void Start() {
        if (started_ || !isVisible()) {
            return;
        }
        started_ = true;
        std::shared_ptr<State> state = state_;
        std::function<void()> job = std::move(job_);
        auto body = [state, job] {
            job();
            QMetaObject::invokeMethod(
                qApp,
                [state] {
                    state->ended = true;
                    if (state->box) {
                        state->box->accept();
                    }
                },
                Qt::QueuedConnection);
        };
        if (!StartDetachedThread(body, kWorkerStackBytes)) {
            // No thread to be had: the job runs here, and the box stands still meanwhile.
            job();
            state_->ended = true;
            accept();
        }
    }

    std::function<void()> job_;
    int startDelayMs_;
    bool timerStarted_ = false;
    bool started_ = false;
    std::shared_ptr<State> state_;
};

}  // namespace

WaitResult RunWaitBox(QWidget* parent, const QString& text, int startDelayMs, std::function<void()> job) {
    WaitBox box(parent, text, startDelayMs, std::move(job));
    box.exec();
    if (!box.Started()) {
        return WaitResult::NotStarted;
    }
    return box.Ended() ? WaitResult::Finished : WaitResult::Abandoned;
}
