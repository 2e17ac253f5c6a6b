// The server thread.
#include "relay/server_thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "checking/proxy_tester.h"
#include "net/network_error.h"
#include "net/socket.h"
#include "relay/listener.h"
#include "relay/relay_session.h"
#include "relay/selection.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/proxy_file.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "state/threads.h"
#include "state/user_messages.h"

namespace {

constexpr auto kNothingEligibleSleep = std::chrono::milliseconds(100);
constexpr int kSubsystemUnavailable = 10091;  // WSASYSNOTREADY
// A check-all batch stops changing the records within one of its passes once quitFlag is set;
// this only bounds the wait should its thread not be scheduled.
constexpr auto kCheckEndWait = std::chrono::seconds(2);

std::atomic<bool> serverRunning{false};
std::atomic<bool> listLoadEnded{false};
std::atomic<bool> socketStartFails{false};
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

bool StartSocketLibrary() {
    if (socketStartFails) {
        net::SetLastSocketError(kSubsystemUnavailable);
        return false;
    }
    return true;
}

}  // namespace

void ServerThread() {
    if (!StartSocketLibrary()) {
        ReportNetworkError("Can't initialize WinSock");
        serverRunning = false;
        return;
    }
    if (!LoadProxyList()) {
        ShowUserMessage(kAppCaption, MessageIcon::Error, "Error reading PROXY.DAT !", true);
    }
    listLoadEnded = true;
    if (StartupCheck != 0) {
        StartCheckAllProxies();
    }
    ProxyList::Lock();
    ProxyList::Unlock();
    if (!quitFlag) {
        startListener = OpenListener() ? StartListener::Opened : StartListener::Failed;
        while (!quitFlag) {
            DispatchConnection();
        }
        CloseListener();
    }
    serverRunning = false;
}

bool StartServerThread() {
    serverRunning = true;
    if (!StartDetachedThread(ServerThread, kWorkerStackBytes)) {
        serverRunning = false;
        return false;
    }
    return true;
}

bool ServerThreadRunning() {
    return serverRunning;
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

ShutdownSave SaveListAtShutdown() {
    if (!ProxyListLoadAttempted() || !listLoadEnded) {
        return ShutdownSave::Skipped;
    }
    // A batch cut short puts back the verdicts it had not replaced yet; save what it leaves.
    WaitForCheckAllToEnd(kCheckEndWait);
    return SaveProxyList() ? ShutdownSave::Written : ShutdownSave::Failed;
}

void SetSocketLibraryStartFails(bool fails) {
    socketStartFails = fails;
}
