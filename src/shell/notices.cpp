// Notifications through the tray icon.
#include "shell/notices.h"

#include <QWidget>

#include "checking/check_all.h"
#include "relay/server_thread.h"
#include "shell/main_window.h"
#include "state/clock.h"
#include "state/settings.h"
#include "state/user_messages.h"

bool NoticeGate::Allow(NoticeKind kind, uint32_t nowMs, bool windowInFront, bool enabled) {
    if (!enabled || windowInFront) {
        return false;
    }
    std::optional<uint32_t>& last = lastShown_[static_cast<int>(kind)];
    if (last && static_cast<int32_t>(nowMs - *last) < kNoticeSpacingMs) {
        return false;
    }
    last = nowMs;
    return true;
}

std::string CheckEndedNotice(int32_t working, int32_t tested) {
    if (working == 0) {
        return tested == 1 ? "The proxy was checked: it does not work."
                           : "All " + std::to_string(tested) + " proxies were checked: none of them works.";
    }
    return std::to_string(working) + " of " + std::to_string(tested) + " proxies work";
}

DesktopNotices::DesktopNotices(QWidget& window, Show show)
    : window_(window),
      show_(std::move(show)),
      checksSeen_(LastCheckTally().batch),
      noProxySeen_(LastNoProxyAnswer().answered) {
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, &DesktopNotices::Poll);
    timer_.start();
}

void DesktopNotices::Poll() {
    const CheckTally check = LastCheckTally();
    // A check of an empty list has nothing to tell; a browser that comes meanwhile does.
    if (check.batch != checksSeen_) {
        checksSeen_ = check.batch;
        if (check.tested > 0) {
            Offer(NoticeKind::CheckEnded, CheckEndedNotice(check.working, check.tested));
        }
    }
    const NoProxyTally noProxy = LastNoProxyAnswer();
    if (noProxy.answered != noProxySeen_) {
        noProxySeen_ = noProxy.answered;
        Offer(NoticeKind::NoProxy, "A browser got no proxy: " + noProxy.line);
    }
}

bool DesktopNotices::WindowInFront() const {
    return window_.isVisible() && !window_.isMinimized() && window_.isActiveWindow();
}

void DesktopNotices::Offer(NoticeKind kind, const std::string& text) {
    if (gate_.Allow(kind, NowMs(), WindowInFront(), Notifications != 0)) {
        show_(QString::fromLatin1(kAppCaption), QString::fromStdString(text));
    }
}
