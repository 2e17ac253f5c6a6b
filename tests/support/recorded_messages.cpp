// Message recording for tests.
#include "support/recorded_messages.h"

void RecordedMessages::Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) {
    std::lock_guard lock(mutex_);
    messages_.push_back({caption, icon, text, wait});
}

std::vector<RecordedMessage> RecordedMessages::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> RecordedMessages::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const RecordedMessage& message : messages_) {
        texts.push_back(message.text);
    }
    return texts;
}
