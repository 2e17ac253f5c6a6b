// The desktop's way of showing the core's messages.
#include "shell/shell_messages.h"

void ShellMessages::Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) {
    StderrMessages().Show(caption, icon, text, wait);
}

void ShellMessages::SetOwner(QWidget*) {}

void ShellMessages::Retire() {}
