// Messages said before the desktop has a window.
#include "shell/early_messages.h"

#include <utility>

namespace {

int Gravity(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return 2;
        case MessageIcon::Warning:
            return 1;
        case MessageIcon::Information:
            return 0;
    }
    return 0;
}

}  // namespace

void EarlyMessages::Show(const std::string& caption, MessageIcon icon, const std::string& text, bool) {
    StderrMessages().Show(caption, icon, text, false);
    std::lock_guard lock(mutex_);
    kept_.push_back({caption, icon, text});
}

void EarlyMessages::ShowTogether(UserMessages& messages) {
    std::vector<Kept> kept;
    {
        std::lock_guard lock(mutex_);
        kept = std::exchange(kept_, {});
    }
    if (kept.empty()) {
        return;
    }
    MessageIcon icon = kept.front().icon;
    std::string text;
    for (const Kept& message : kept) {
        if (Gravity(message.icon) > Gravity(icon)) {
            icon = message.icon;
        }
        text += (text.empty() ? "" : "\n\n") + message.text;
    }
    messages.Show(kept.front().caption, icon, text, false);
}
