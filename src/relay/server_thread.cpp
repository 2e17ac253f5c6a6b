// The server thread.
#include "relay/server_thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "relay/listener.h"
#include "relay/relay_session.h"
#include "relay/selection.h"
#include "state/activity_table.h"
#include "state/flags.h"

namespace {

constexpr auto kNothingEligibleSleep = std::chrono::milliseconds(100);

std::atomic<StartListener> startListener{StartListener::Pending};
std::atomic<uint64_t> cyclesBegun{0};

// The status line of a browser connection that the server thread holds because no proxy is
// eligible, so that the user sees why the browser waits. Given back when the connection is
// handed on or closed.
class WaitingLine {
public:
    WaitingLine() = default;
    ~WaitingLine() { Release(); }
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    void Show() {
        if (!shown_) {
            shown_ = true;
            slot_ = ActivityTable::Acquire();
            ActivityTable::SetText(slot_, "waiting for a working proxy");
        }
    }
    void Release() {
        ActivityTable::Release(slot_);
        slot_ = -1;
    }

private:
    bool shown_ = false;
    int slot_ = -1;
};

}  // namespace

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
    WaitingLine waiting;
    while (!quitFlag) {
        UpstreamChoice choice = ChooseUpstream();
        switch (choice.outcome) {
            case ChoiceOutcome::EmptyList:
                session->browserSocket.ShutdownAndClose();
                return;
            case ChoiceOutcome::Chosen:
                session->proxyAddress = choice.address;
                session->proxyPort = choice.port;
                waiting.Release();
                StartRelayThread(std::move(session));
                return;
            case ChoiceOutcome::NothingEligible:
                // The browser's connection stays open and unread; nothing else is accepted meanwhile.
                waiting.Show();
                std::this_thread::sleep_for(kNothingEligibleSleep);
                break;
        }
    }
    session->browserSocket.ShutdownAndClose();
}

uint64_t DispatchCyclesBegun() {
    return cyclesBegun;
}
