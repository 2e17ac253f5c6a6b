// The terminal front end.
#include "headless/headless_app.h"

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "headless/folder_claim.h"
#include "relay/listener.h"
#include "relay/server_thread.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/settings.h"

namespace {

// The desktop window refreshes its status list at this pace; the terminal does the same.
constexpr long kRefreshNs = 200L * 1000 * 1000;

void PrintListening(int port) {
    if (port < 0) {
        std::printf("Not accepting browser connections\n");
    } else if (AllowRemoteClients != 0) {
        std::printf("Accepting browser connections on port %d of every local address\n", port);
    } else {
        std::printf("Accepting browser connections on 127.0.0.1:%d\n", port);
    }
}

void PrintActivity(const std::vector<std::string>& lines) {
    if (lines.empty()) {
        std::printf("(idle)\n");
    }
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

int RunHeadless(const CommandLine& line) {
    // Block the stop signals before any thread starts, so that every thread inherits the mask and
    // only the wait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    PrepareRun(line.port);
    // Two relays of one folder would each save their own list over the other's at shutdown.
    if (!ClaimProgramFolder(
            "a second relay there would save its own PROXY.DAT over the other's. Not starting.")) {
        return 1;
    }
    if (!StartServerThread()) {
        std::fprintf(stderr, "tessel: the relay cannot start (no thread could be created)\n");
        return 1;
    }

    int shownPort = -1;
    std::vector<std::string> lines;
    const timespec refresh{0, kRefreshNs};
    int exitCode = 0;
    for (;;) {
        // Without a port to listen on, a terminal relay has nothing to do: the message has said
        // why, and no options dialog can offer another port.
        if (StartListenerOutcome() == StartListener::Failed) {
            exitCode = 1;
            break;
        }
        int port = ListeningPort();
        if (port != shownPort) {
            PrintListening(port);
            shownPort = port;
        }
        if (ActivityTable::CopyTo(lines)) {
            PrintActivity(lines);
        }
        if (sigtimedwait(&stopSignals, nullptr, &refresh) > 0) {
            break;
        }
    }
    // A list that could not be saved is a failure that a script starting us must be able to see.
    if (EndRun() == ShutdownSave::Failed) {
        exitCode = 1;
    }
    return exitCode;
}
