// The one way the core speaks to the user: a message with a caption, an icon and a text. The
// desktop front end shows a message box on its GUI thread; the terminal front end prints to
// standard error. The core never sees a widget.
#pragma once

#include <string>

enum class MessageIcon { Error, Warning, Information };

class UserMessages {
public:
    virtual ~UserMessages() = default;
    // Shows `text`. When `wait` is true the calling thread is blocked until the user has
    // dismissed the message (a terminal front end returns at once).
    virtual void Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) = 0;
};

// Installs the front end's implementation; nullptr restores the default, which prints to
// standard error. Install before any worker thread starts.
void SetUserMessages(UserMessages* messages);

// Caption of the messages that report socket failures and relay problems.
inline constexpr const char* kSocketCaption = "Tessel";
// Caption of the application's own messages.
inline constexpr const char* kAppCaption = "Quillon";

void ShowUserMessage(const std::string& caption, MessageIcon icon, const std::string& text, bool wait = true);

// A failure explained by the error that the calling thread's last failed call left behind: the
// caller's sentence, then that error's explanation, caption "Tessel", the caller waiting until the
// message is dismissed. The explanations belong to the socket layer, which sits above this one:
// every program hands its report over with SetErrorReport before anything runs. Until then only
// the sentence is shown.
void ReportLastError(const std::string& text);
using ErrorReport = void (*)(const std::string& text);
// nullptr restores the sentence alone.
void SetErrorReport(ErrorReport report);

// The default implementation, also used by the terminal front end: "<caption>: <text>" on
// standard error, one write per message so that lines of several threads do not interleave.
class StderrMessages : public UserMessages {
public:
    void Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) override;
};
