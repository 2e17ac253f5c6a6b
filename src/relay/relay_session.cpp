// The relay thread's body.
#include "relay/relay_session.h"

#include <atomic>

#include "net/network_error.h"
#include "relay/connection_log.h"
#include "relay/ping_update.h"
#include "relay/relay_loop.h"
#include "relay/transfer_rate.h"
#include "state/activity_table.h"
#include "state/clock.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "state/threads.h"

namespace {

std::atomic<ThreadStarter> installedStarter{nullptr};

}  // namespace

void RunRelaySession(std::unique_ptr<RelaySession> session) {
    InUseGuard inUse(session->proxyAddress, session->proxyPort);
    int slot = ActivityTable::Acquire();
    ActivityTable::SetText(slot, ConnectingText(session->proxyAddress, session->proxyPort));

    session->upstreamSocket = net::CreateTcpSocket();
    if (!session->upstreamSocket) {
        ReportNetworkError("Can't create remote socket");
        ActivityTable::Release(slot);
        session->browserSocket.ShutdownAndClose();
        return;
    }

    // The connect blocks with no limit of its own: the system's connect time-out ends it.
    uint32_t started = NowMs();
    bool connected = net::Connect(session->upstreamSocket, session->proxyAddress, session->proxyPort);
    int32_t sample = connected ? MsSince(started) : kFailedConnectMs;
    UpdatePing(session->proxyAddress, session->proxyPort, sample);
    if (ConnectionsLog != 0) {
        AppendConnectionLog(session->proxyAddress, session->proxyPort, connected, sample);
    }
    ActivityTable::Release(slot);

    if (connected) {
        RunRelay(*session);
    }
    session->browserSocket.ShutdownAndClose();
    session->upstreamSocket.ShutdownAndClose();
    session.reset();
}

bool StartRelayThread(std::unique_ptr<RelaySession> session) {
    ThreadStarter starter = installedStarter.load(std::memory_order_acquire);
    if (starter == nullptr) {
        starter = StartDetachedThread;
    }
    // The thread takes the session over only once it runs; std::function needs a copyable target.
    RelaySession* handed = session.release();
    if (starter([handed] { RunRelaySession(std::unique_ptr<RelaySession>(handed)); }, kRelayStackBytes)) {
        return true;
    }
    session.reset(handed);
    session->browserSocket.ShutdownAndClose();
    return false;
}

void SetRelayThreadStarter(ThreadStarter starter) {
    installedStarter.store(starter, std::memory_order_release);
}
