// Start-up and shutdown shared by both front ends.
#include "app/lifecycle.h"

#include <atomic>
#include <chrono>

#include "app/source_refresh.h"
#include "checking/proxy_tester.h"
#include "checking/recheck.h"
#include "net/network_error.h"
#include "net/socket.h"
#include "relay/selection.h"
#include "relay/server_thread.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/proxy_file.h"
#include "state/settings.h"
#include "state/threads.h"
#include "state/user_messages.h"

namespace {

constexpr int kSubsystemUnavailable = 10091;  // WSASYSNOTREADY
// A check-all batch stops changing the records within one of its passes once quitFlag is set;
// this only bounds the wait should its thread not be scheduled.
constexpr auto kCheckEndWait = std::chrono::seconds(2);

std::atomic<bool> serverRunning{false};
std::atomic<bool> listLoadEnded{false};
std::atomic<bool> socketStartFails{false};
std::atomic<bool> firstRun{false};

bool StartSocketLibrary() {
    if (socketStartFails) {
        net::SetLastSocketError(kSubsystemUnavailable);
        return false;
    }
    return true;
}

}  // namespace

void PrepareRun(std::optional<int> portForThisRun) {
    net::IgnoreBrokenPipes();
    net::RaiseDescriptorLimit();
    ActivityTable::ClearBusyFlags();
    LoadSettings();
    if (portForThisRun) {
        PortNo = *portForThisRun;
    }
}

void ServerThread() {
    if (!StartSocketLibrary()) {
        ReportNetworkError("Can't initialize WinSock");
        serverRunning = false;
        return;
    }
    switch (LoadProxyList()) {
        case ListLoad::Loaded:
            break;
        case ListLoad::NoFile:
            // A new user, not a fault: the front end says how to get proxies.
            firstRun = true;
            break;
        case ListLoad::Failed:
            ShowUserMessage(kAppCaption, MessageIcon::Error, "Error reading PROXY.DAT !", true);
            break;
    }
    listLoadEnded = true;
    if (StartupCheck != 0) {
        StartCheckAllProxies();
    }
    // Its rounds are spread with the selection's generator, which tests can replace.
    StartBackgroundRecheck(NextRandom);
    StartSourceRefresh();
    ServeBrowsers();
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

bool FirstRun() {
    return firstRun;
}

ShutdownSave SaveListAtShutdown() {
    if (!ProxyListLoadAttempted() || !listLoadEnded) {
        return ShutdownSave::Skipped;
    }
    // A batch cut short puts back the verdicts it had not replaced yet; save what it leaves.
    WaitForCheckAllToEnd(kCheckEndWait);
    return SaveProxyList() ? ShutdownSave::Written : ShutdownSave::Failed;
}

ShutdownSave EndRun() {
    quitFlag = true;
    return SaveListAtShutdown();
}

void SetSocketLibraryStartFails(bool fails) {
    socketStartFails = fails;
}
