// Records the messages the core shows to the user, in place of a front end.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "state/user_messages.h"

struct RecordedMessage {
    std::string caption;
    MessageIcon icon;
    std::string text;
    bool wait;
};

// Installed for its lifetime; the default (standard error) comes back afterwards.
class RecordedMessages : public UserMessages {
public:
    RecordedMessages() { SetUserMessages(this); }
    ~RecordedMessages() override { SetUserMessages(nullptr); }

    void Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) override;
    std::vector<RecordedMessage> Messages() const;
    // Just the texts, in the order shown.
    std::vector<std::string> Texts() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedMessage> messages_;
};
