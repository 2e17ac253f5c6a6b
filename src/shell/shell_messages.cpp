// The desktop's way of showing the core's messages.
#include "shell/shell_messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <mutex>

struct ShellMessages::Shared {
    // GUI thread only; a QPointer, since the owner may be destroyed before anyone says so.
    QPointer<QWidget> owner;

    std::mutex mutex;
    std::condition_variable released;
    bool retired = false;  // under mutex

    bool Retired() {
        std::lock_guard<std::mutex> lock(mutex);
        return retired;
    }
};

namespace {

// One message posted by a worker: set when its box is gone, under the shared mutex.
struct Pending {
    bool dismissed = false;
};

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Information:
            return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

bool OnGuiThread() {
    return QThread::currentThread() == qApp->thread();
}

void Release(ShellMessages::Shared& shared, Pending& pending) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    pending.dismissed = true;
    shared.released.notify_all();
}

// On the GUI thread, for a worker's message.
void ShowPosted(const std::shared_ptr<ShellMessages::Shared>& shared, const std::string& caption,
                MessageIcon icon, const std::string& text, const std::shared_ptr<Pending>& pending) {
    if (shared->Retired()) {
        StderrMessages().Show(caption, icon, text, false);
        return;
    }
    // Shown without a nested event loop: several workers' boxes can then be open at once, and
    // each worker goes on as soon as its own box is dismissed.
    auto* box = new QMessageBox(BoxIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                                QMessageBox::Ok, shared->owner);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QDialog::finished, qApp, [box, shared, pending] {
        Release(*shared, *pending);
        box->deleteLater();
    });
    // An owner that ends takes its open boxes with it, unanswered.
    QObject::connect(box, &QObject::destroyed, qApp, [shared, pending] { Release(*shared, *pending); });
    box->show();
}

}  // namespace

ShellMessages::ShellMessages() : shared_(std::make_shared<Shared>()) {}

ShellMessages::~ShellMessages() = default;

void ShellMessages::Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) {
    // Without an application there is no thread that could show a box.
    if (shared_->Retired() || qApp == nullptr) {
        StderrMessages().Show(caption, icon, text, false);
        return;
    }
    if (OnGuiThread()) {
        if (!wait) {
            ShowPosted(shared_, caption, icon, text, std::make_shared<Pending>());
            return;
        }
        QMessageBox box(BoxIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Ok, shared_->owner);
        box.exec();
        return;
    }
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        qApp,
        [shared = shared_, caption, icon, text, pending] {
            ShowPosted(shared, caption, icon, text, pending);
        },
        Qt::QueuedConnection);
    if (!wait) {
        return;
    }
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->released.wait(lock, [&] { return pending->dismissed || shared_->retired; });
}

void ShellMessages::SetOwner(QWidget* owner) {
    shared_->owner = owner;
}

void ShellMessages::Retire() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->retired = true;
    shared_->released.notify_all();
}
