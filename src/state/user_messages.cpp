// Routing of user messages to the installed front end.
#include "state/user_messages.h"

#include <unistd.h>

#include <atomic>

namespace {

StderrMessages fallback;
std::atomic<UserMessages*> installed{nullptr};
std::atomic<ErrorReport> errorReport{nullptr};

}  // namespace

void SetUserMessages(UserMessages* messages) {
    installed.store(messages, std::memory_order_release);
}

void ShowUserMessage(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) {
    UserMessages* messages = installed.load(std::memory_order_acquire);
    (messages != nullptr ? messages : &fallback)->Show(caption, icon, text, wait);
}

void SetErrorReport(ErrorReport report) {
    errorReport.store(report, std::memory_order_release);
}

void ReportLastError(const std::string& text) {
    ErrorReport report = errorReport.load(std::memory_order_acquire);
    if (report != nullptr) {
        report(text);
        return;
    }
    ShowUserMessage(kSocketCaption, MessageIcon::Error, text, true);
}

void StderrMessages::Show(const std::string& caption, MessageIcon, const std::string& text, bool) {
    std::string line = caption + ": " + text;
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    line += '\n';
    // One write call: lines from several threads never mix.
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}
