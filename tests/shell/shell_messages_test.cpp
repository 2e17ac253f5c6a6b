// The desktop's message boxes for the core: from the GUI thread, from workers, and after the main
// window has ended.
#include "shell/shell_messages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "gui_app.h"
#include "support/net_helpers.h"

namespace {

using namespace std::chrono_literals;

// The message box now in front, looked for while the GUI thread's events run.
QMessageBox* WaitForBox() {
    QMessageBox* box = nullptr;
    WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box != nullptr;
        },
        10s);
    return box;
}

void Dismiss(QMessageBox* box) {
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
}

class ShellMessagesTest : public ::testing::Test {
protected:
    void SetUp() override { GuiApp(); }

    void TearDown() override {
        // A worker that is still blocked (a failed test) is released before it is joined.
        messages.Retire();
        if (worker.joinable()) {
            worker.join();
        }
        while (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->done(0);
            QCoreApplication::processEvents();
        }
    }

    void ShowFromWorker(MessageIcon icon, const std::string& text, bool wait) {
        returned = false;
        worker = std::thread([this, icon, text, wait] {
            messages.Show("Tessel", icon, text, wait);
            returned = true;
        });
    }

    // The worker's return, seen without running the GUI thread's events: it must not need them.
    bool WorkerReturns() {
        bool done = WaitUntil([&] { return returned.load(); }, 10s);
        if (done) {
            worker.join();
        }
        return done;
    }

    ShellMessages messages;
    std::thread worker;
    std::atomic<bool> returned{false};
};

}  // namespace

TEST_F(ShellMessagesTest, WorkerMessageIsABoxOfTheOwnerAndTheWorkerWaitsForIt) {
    struct Case {
        MessageIcon icon;
        QMessageBox::Icon shown;
    };
    auto owner = std::make_unique<QWidget>();
    messages.SetOwner(owner.get());
    for (Case c :
         {Case{MessageIcon::Error, QMessageBox::Critical}, Case{MessageIcon::Warning, QMessageBox::Warning},
          Case{MessageIcon::Information, QMessageBox::Information}}) {
        SCOPED_TRACE(static_cast<int>(c.icon));
        ShowFromWorker(c.icon, "Can't create socket", true);
        QMessageBox* box = WaitForBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->parent(), owner.get());
        EXPECT_EQ(box->windowTitle(), "Tessel");
        EXPECT_EQ(box->icon(), c.shown);
        EXPECT_EQ(box->text(), "Can't create socket");
        EXPECT_FALSE(returned.load()) << "the worker went on before the box was dismissed";
        Dismiss(box);
        EXPECT_TRUE(WorkerReturns());
    }

    // An owner that ends takes its open box with it: nobody can answer that box any more.
    ShowFromWorker(MessageIcon::Error, "open when the owner ends", true);
    ASSERT_NE(WaitForBox(), nullptr);
    owner.reset();
    EXPECT_TRUE(WorkerReturns());

    // Once the owner is gone the boxes have none.
    ShowFromWorker(MessageIcon::Error, "unowned", true);
    QMessageBox* box = WaitForBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parent(), nullptr);
    Dismiss(box);
    EXPECT_TRUE(WorkerReturns());
}

TEST_F(ShellMessagesTest, GuiThreadMessageIsShownAtOnce) {
    QWidget owner;
    messages.SetOwner(&owner);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = WaitForBox();
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->parent(), &owner);
        EXPECT_EQ(box->windowTitle(), "Quillon");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        Dismiss(box);
    });
    messages.Show("Quillon", MessageIcon::Warning, "Testing is already in progress!", true);
    EXPECT_TRUE(seen);
}

TEST_F(ShellMessagesTest, WorkerThatDoesNotWaitGoesOnAtOnce) {
    ShowFromWorker(MessageIcon::Information, "no wait", false);
    EXPECT_TRUE(WorkerReturns());
    QMessageBox* box = WaitForBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "no wait");
    Dismiss(box);
}

TEST_F(ShellMessagesTest, RetireReleasesAWaitingWorkerAndSendsLaterMessagesToStandardError) {
    ShowFromWorker(MessageIcon::Error, "before the end", true);
    ASSERT_NE(WaitForBox(), nullptr);
    messages.Retire();
    EXPECT_TRUE(WorkerReturns()) << "a worker waiting for a box kept the shutdown waiting";

    testing::internal::CaptureStderr();
    ShowFromWorker(MessageIcon::Error, "Error writing: PROXY.DAT", true);
    bool returnedAtOnce = WorkerReturns();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(returnedAtOnce);
    EXPECT_EQ(printed, "Tessel: Error writing: PROXY.DAT\n");
}
