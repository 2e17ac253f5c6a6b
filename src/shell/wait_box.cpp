// The wait boxes of the list page.
#include "shell/wait_box.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

#include "state/threads.h"

namespace {

std::atomic<int> jobsRunning{0};

class WaitBox : public QDialog {
public:
    WaitBox(QWidget* parent, const QString& text, int startDelayMs, std::function<void()> job,
            CancelFlag cancel)
        : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
          job_(std::move(job)),
          startDelayMs_(startDelayMs),
          cancel_(std::move(cancel)),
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
        if (cancel_) {
            // A silent proxy would otherwise hold the user for TimeOut seconds at each step.
            auto* button = new QPushButton("Cancel", frame);
            button->setObjectName("cancelWait");
            connect(button, &QPushButton::clicked, this, &WaitBox::reject);
            inside->addWidget(button, 0, Qt::AlignHCenter);
        }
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

    WaitResult Result() const {
        if (!started_) {
            return WaitResult::NotStarted;
        }
        if (cancelled_) {
            return WaitResult::Cancelled;
        }
        return state_->ended ? WaitResult::Finished : WaitResult::Abandoned;
    }

    // Escape, the Cancel button and closing the window all come here. Before the job starts the
    // box simply closes; afterwards only a cancellable box does, and the job is told.
    void reject() override {
        if (started_ && !cancel_) {
            return;
        }
        if (cancel_) {
            cancel_->store(true);
        }
        cancelled_ = started_;
        QDialog::reject();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        if (!timerStarted_) {
            timerStarted_ = true;
            QTimer::singleShot(startDelayMs_, this, &WaitBox::Start);
        }
    }

private:
    // Shared with the worker, which may outlive the box when the user cancels or the program
    // closes meanwhile. `box` and `ended` are touched only on the GUI thread.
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
        ++jobsRunning;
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
            --jobsRunning;
        };
        if (!StartDetachedThread(body, kWorkerStackBytes)) {
            // No thread to be had: the job runs here, and the box stands still meanwhile.
            job();
            --jobsRunning;
            state_->ended = true;
            accept();
        }
    }

    std::function<void()> job_;
    int startDelayMs_;
    CancelFlag cancel_;
    bool timerStarted_ = false;
    bool started_ = false;
    bool cancelled_ = false;
    std::shared_ptr<State> state_;
};

}  // namespace

WaitResult RunWaitBox(QWidget* parent, const QString& text, int startDelayMs, std::function<void()> job,
                      CancelFlag cancel) {
    WaitBox box(parent, text, startDelayMs, std::move(job), std::move(cancel));
    box.exec();
    return box.Result();
}

int WaitJobsRunning() {
    return jobsRunning.load();
}
