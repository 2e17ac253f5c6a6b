// The desktop's way of showing the core's messages: a message box on the GUI thread, owned by
// the main window while it exists.
#pragma once

#include "state/user_messages.h"

class QWidget;

class ShellMessages : public UserMessages {
public:
    void Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) override;
    // The owner of the message boxes from now on (nullptr: unowned).
    void SetOwner(QWidget* owner);
    // After the main window has ended: messages go to standard error and never wait.
    void Retire();
};
