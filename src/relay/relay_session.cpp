// The relay thread's body.
#include "relay/relay_session.h"

#include <atomic>

#include "relay/first_request.h"
#include "relay/relay_loop.h"
#include "state/proxy_list.h"
#include "state/threads.h"

namespace {

std::atomic<ThreadStarter> installedStarter{nullptr};

}  // namespace

void RunRelaySession(std::unique_ptr<RelaySession> session) {
    // Counts the connection in the record of the proxy it stays with, once it has one.
    std::unique_ptr<InUseGuard> inUse;
    if (RunFirstRequest(*session, inUse) == FirstRequestOutcome::Committed) {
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
