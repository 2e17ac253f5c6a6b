// The server thread.
#include "relay/server_thread.h"

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "relay/listener.h"
#include "relay/no_proxy.h"
#include "relay/relay_session.h"
#include "relay/selection.h"
#include "state/activity_table.h"
#include "state/clock.h"
#include "state/flags.h"
#include "state/settings.h"
#include "state/threads.h"

namespace {

constexpr int kHoldStepMs = 100;
// How long an answered browser may take to read the answer and close its side: closing first,
// with its request still unread, would reset the connection and could destroy the answer.
constexpr int kLingerMs = 2000;

std::atomic<StartListener> startListener{StartListener::Pending};
std::atomic<uint64_t> cyclesBegun{0};

// The status line of a browser connection that waits because no proxy can take it yet, so that
// the user sees why the browser waits. Given back when the connection is handed on or closed.
class WaitingLine {
public:
    WaitingLine() : slot_(ActivityTable::Acquire()) {
        ActivityTable::SetText(slot_, "waiting for a working proxy");
    }
    ~WaitingLine() { Release(); }
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    void Release() {
        ActivityTable::Release(slot_);
        slot_ = -1;
    }

private:
    int slot_;
};

// Why the last browser connection found no proxy: the line stays in the status list until a
// connection is handed to a proxy again, since the answer itself goes by in an instant.
class NoProxyLine {
public:
    void Show(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (slot_ < 0) {
            slot_ = ActivityTable::Acquire();
        }
        ActivityTable::SetText(slot_, text);
        tally_.answered += 1;
        tally_.line = text;
    }
    NoProxyTally Tally() {
        std::lock_guard lock(mutex_);
        return tally_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        ActivityTable::Release(slot_);
        slot_ = -1;
    }

private:
    std::mutex mutex_;
    int slot_ = -1;
    NoProxyTally tally_;
};
NoProxyLine noProxyLine;

// Answers a browser that no proxy can take with the page that says why, then closes its
// connection once the browser has read the answer (or after kLingerMs).
void AnswerWithoutProxy(RelaySession& session, bool checkRunning) {
    const int32_t connectSelection = ConnectSelection;
    const NoProxyAnswer answer =
        AnswerWithoutProxy(CurrentStanding(connectSelection), connectSelection, checkRunning);
    noProxyLine.Show(answer.line);
    const net::Socket& browser = session.browserSocket;
    net::SetSendTimeout(browser, kLingerMs);
    if (net::SendAll(browser, answer.response.data(), answer.response.size())) {
        ::shutdown(browser.fd(), SHUT_WR);
        const uint32_t started = NowMs();
        char discard[4096];
        for (int32_t left = kLingerMs; left > 0; left = kLingerMs - MsSince(started)) {
            const net::Socket* sockets[1] = {&browser};
            bool ready[1] = {false};
            if (net::WaitReadable(sockets, ready, 1, left) <= 0 ||
                net::Receive(browser, discard, sizeof discard) <= 0) {
                break;
            }
        }
    }
    session.browserSocket.ShutdownAndClose();
}

// A browser connection that no proxy could take when it came, on a thread of its own so that
// other browsers are accepted meanwhile. While a check of all proxies runs, a proxy may pass any
// moment: it waits for one, at most FirstByteTimeOut, and is handed to it. Otherwise, and when
// the wait ends without one, it gets the page that says why. A browser that gives up meanwhile
// is closed at once.
void HoldForAProxy(std::unique_ptr<RelaySession> session) {
    WaitingLine waiting;
    const uint32_t started = NowMs();
    const int64_t limitMs = static_cast<int64_t>(FirstByteTimeOut.load()) * 1000;
    bool first = true;
    while (!quitFlag) {
        if (!first && net::WaitForHangUp(session->browserSocket, kHoldStepMs)) {
            break;  // the browser gave up
        }
        UpstreamChoice choice = ChooseUpstream();
        if (choice.outcome == ChoiceOutcome::Chosen) {
            noProxyLine.Clear();
            waiting.Release();
            session->proxyAddress = choice.address;
            session->proxyPort = choice.port;
            RunRelaySession(std::move(session));
            return;
        }
        const bool checkRunning = testingInProgress;
        if (choice.outcome == ChoiceOutcome::EmptyList || !checkRunning || MsSince(started) >= limitMs) {
            waiting.Release();
            AnswerWithoutProxy(*session, checkRunning && choice.outcome != ChoiceOutcome::EmptyList);
            return;
        }
        first = false;
    }
    session->browserSocket.ShutdownAndClose();
}

}  // namespace

NoProxyTally LastNoProxyAnswer() {
    return noProxyLine.Tally();
}

void ServeBrowsers() {
    if (quitFlag) {
        return;
    }
    startListener = OpenListener() ? StartListener::Opened : StartListener::Failed;
    while (!quitFlag) {
        DispatchConnection();
    }
    CloseListener();
}

StartListener StartListenerOutcome() {
    return startListener;
}

void DispatchConnection() {
    ++cyclesBegun;
    auto session = std::make_unique<RelaySession>();
    if (!WaitForBrowser(*session)) {
        return;
    }
    UpstreamChoice choice = ChooseUpstream();
    if (choice.outcome == ChoiceOutcome::Chosen) {
        noProxyLine.Clear();
        session->proxyAddress = choice.address;
        session->proxyPort = choice.port;
        StartRelayThread(std::move(session));
        return;
    }
    // Held or answered on a thread of its own (the relay thread's stack is enough for either).
    RelaySession* handed = session.release();
    if (!StartDetachedThread([handed] { HoldForAProxy(std::unique_ptr<RelaySession>(handed)); },
                             kRelayStackBytes)) {
        session.reset(handed);
        session->browserSocket.ShutdownAndClose();
    }
}

uint64_t DispatchCyclesBegun() {
    return cyclesBegun;
}
