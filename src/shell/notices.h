// Notifications through the tray icon's messages (the desktop's notification service): a check of
// all proxies that ended, and a browser that no proxy could take. The decision whether one is
// shown is a small state machine of its own; DesktopNotices feeds it what the workers report.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QWidget;

enum class NoticeKind { CheckEnded, NoProxy };

// A notification of each kind at most once in this time: a relay whose list has run dry answers
// every browser connection, dozens a second.
inline constexpr int32_t kNoticeSpacingMs = 60000;

// Whether a notice is shown now. None while the notifications are turned off or while the window
// is on screen and active (the user sees the status list); of each kind at most one in
// kNoticeSpacingMs. A notice not shown is gone: it does not wait for the next turn.
class NoticeGate {
public:
    // `nowMs` is a reading of the program's clock (NowMs); readings may wrap.
    bool Allow(NoticeKind kind, uint32_t nowMs, bool windowInFront, bool enabled);

private:
    std::optional<uint32_t> lastShown_[2];
};

// "N of M proxies work", or that none of them does.
std::string CheckEndedNotice(int32_t working, int32_t tested);

// Watches what the check of all proxies and the relay report, on the GUI thread, and shows what
// the gate lets through with `show` (the tray icon's showMessage). What happened before it was
// made is not news.
class DesktopNotices : public QObject {
public:
    using Show = std::function<void(const QString& title, const QString& text)>;
    DesktopNotices(QWidget& window, Show show);

    // One look at the reports; its timer calls it every kRefreshMs.
    void Poll();

private:
    bool WindowInFront() const;
    void Offer(NoticeKind kind, const std::string& text);

    QWidget& window_;
    Show show_;
    NoticeGate gate_;
    uint64_t checksSeen_ = 0;
    uint64_t noProxySeen_ = 0;
    QTimer timer_;
};
