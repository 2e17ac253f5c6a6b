// The terminal front end.
#include "headless/headless_app.h"

#include <signal.h>

#include <cstdio>

#include "net/socket.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/proxy_file.h"
#include "state/proxy_list.h"
#include "state/settings.h"

namespace {

void PrintSettings() {
    std::printf("Settings:\n");
    std::printf("  PortNo=%d TimeOut=%d MaxThreads=%d StartupCheck=%d StartMinimized=%d\n", PortNo.load(),
                TimeOut.load(), MaxThreads.load(), StartupCheck.load(), StartMinimized.load());
    std::printf("  ConnectSelection=%d ConnectOrder=%d AutoSort=%d AnonymityTestVia=%d TopMostWindow=%d\n",
                ConnectSelection.load(), ConnectOrder.load(), AutoSort.load(), AnonymityTestVia.load(),
                TopMostWindow.load());
    std::printf("  ConnectionsLog=%d ConnectionsLogName=%s bDropConnectionTimeout=%d DropConnectionTimeout=%d\n",
                ConnectionsLog.load(), ConnectionsLogName.Get().c_str(), bDropConnectionTimeout.load(),
                DropConnectionTimeout.load());
    std::printf("  OverrideHost=%d OverrideLocalHost=%s OverrideIP=%d OverrideLocalIP=%s\n", OverrideHost.load(),
                OverrideLocalHost.Get().c_str(), OverrideIP.load(), OverrideLocalIP.Get().c_str());
    std::printf("  AnonTextURL=%s AnonTestSignature=%s LocalAnonPort=%d\n", AnonTextURL.Get().c_str(),
                AnonTestSignature.Get().c_str(), LocalAnonPort.load());
}

void PrintList() {
    ProxyListLock lock;
    std::printf("Proxy list (%d):\n", ProxyList::Count());
    std::printf("  %-40s %6s %-15s %6s %-4s %-4s %-4s\n", "host", "port", "IP address", "ping", "work", "anon",
                "on");
    for (int32_t i = 0; i < ProxyList::Count(); ++i) {
        const ProxyRecord& record = ProxyList::At(i);
        std::printf("  %-40s %6d %-15s %6d %-4s %-4s %-4s\n", record.host, record.port, record.ipText,
                    record.pingMs, record.responding ? "yes" : "no", record.anonymous ? "yes" : "no",
                    record.enabled ? "yes" : "no");
    }
}

}  // namespace

int RunHeadless(const CommandLine& line) {
    // Block the stop signals before any thread starts, so that every thread inherits the mask and
    // only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    net::IgnoreBrokenPipes();

    CaptureProgramDir();
    ActivityTable::ClearBusyFlags();
    LoadSettings();
    if (line.port) {
        PortNo = *line.port;  // this run only: never stored
    }
    if (!LoadProxyList()) {
        std::fprintf(stderr, "No proxy list read from %sPROXY.DAT\n", programDir.c_str());
    }
    PrintSettings();
    PrintList();
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    quitFlag = true;
    return 0;
}
