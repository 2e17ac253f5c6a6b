// Messages said before the desktop has a window to show them in: the settings are read, and their
// corrections said, at the very start. They are kept and shown together once the window is up.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "state/user_messages.h"

class EarlyMessages : public UserMessages {
public:
    // Keeps the message, and writes it to standard error at once as well, for a start from a
    // terminal and for a start that ends before any window. Never waits.
    void Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) override;

    // Shows every message kept so far in one box through `messages`, with the first one's caption
    // and the gravest icon among them, without waiting; then forgets them. Nothing when none.
    void ShowTogether(UserMessages& messages);

private:
    struct Kept {
        std::string caption;
        MessageIcon icon;
        std::string text;
    };
    std::mutex mutex_;
    std::vector<Kept> kept_;
};
