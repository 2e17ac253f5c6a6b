// The desktop's way of showing the core's messages: a message box on the GUI thread, owned by
// the main window while it exists.
#pragma once

#include <memory>

#include "state/user_messages.h"

class QWidget;

class ShellMessages : public UserMessages {
public:
    ShellMessages();
    ~ShellMessages() override;

    // From the GUI thread: a modal box at once. From any other thread: the box is shown by the GUI
    // thread's event loop, and the caller waits for its dismissal when `wait` is set.
    void Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) override;
    // The owner of the message boxes from now on (nullptr: unowned). GUI thread only.
    void SetOwner(QWidget* owner);
    // After the main window has ended: messages go to standard error and never wait, and threads
    // still waiting for a box go on. GUI thread only; call it before the event loop is gone for
    // good, or a worker's message could wait for a box that no loop will ever show.
    void Retire();

    struct Shared;

private:
    // Shared with the messages still on their way, which may outlive this object.
    std::shared_ptr<Shared> shared_;
};
