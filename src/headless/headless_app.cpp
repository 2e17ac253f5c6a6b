// The terminal front end.
#include "headless/headless_app.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop_proxy.h"
#include "app/help_page.h"
#include "app/lifecycle.h"
#include "app/program_folder.h"
#include "headless/activity_printer.h"
#include "headless/demotion_notice.h"
#include "headless/folder_claim.h"
#include "listing/list_download.h"
#include "relay/listener.h"
#include "relay/server_thread.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/proxy_file.h"
#include "state/settings.h"
#include "state/user_messages.h"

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

// A first run: how to get proxies, in the words of the desktop's status line, with the commands
// that do it here. The list verbs refuse while the relay holds the folder, hence the stop first.
std::string FirstRunNotice(const CommandLine& line) {
    const std::string tessel = "tessel" + FolderArguments(line);
    return "No proxies in the list yet (no " + programDir + kProxyFileName +
           "): import a list or add a proxy.\nStop tessel (Ctrl-C), run\n  " + tessel +
           " --import FILE      (a text list, one HOST:PORT a line)\nor\n  " + tessel +
           " --add HOST:PORT\nand start it again. The help page tells more: " + HelpPagePath() + "\n";
}

// Messages on standard error, as by default, but written under the lock that the activity block is
// drawn under and counted: where both streams show on one terminal, a message lands below the
// block, and the next block must then start below it rather than draw over it.
class CountedMessages : public UserMessages {
public:
    void Show(const std::string& caption, MessageIcon icon, const std::string& text, bool wait) override {
        std::lock_guard lock(outputMutex);
        stderrMessages_.Show(caption, icon, text, wait);
        ++shown;
    }

    std::mutex outputMutex;
    int shown = 0;  // guarded by outputMutex

private:
    StderrMessages stderrMessages_;
};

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
    // Never destroyed: workers may still show messages while the process ends.
    static CountedMessages messages;
    SetUserMessages(&messages);
    ShowDemotionsAsMessages();

    PrepareRun(line.port);
    // Two relays of one folder would each save their own list over the other's at shutdown.
    if (!ClaimProgramFolder(
            "a second relay there would save its own PROXY.DAT over the other's. Not starting.")) {
        return 1;
    }
    // The desktop's proxy is the user's setting, whichever face runs: a crashed run's values go
    // back, and the switch, when on, points the desktop here until the run ends.
    StartDesktopProxy();
    // The sources' refresh downloads with Qt's network classes, which need an application object.
    EnsureCoreApplication();
    if (!StartServerThread()) {
        std::fprintf(stderr, "tessel: the relay cannot start (no thread could be created)\n");
        EndDesktopProxy();
        return 1;
    }

    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const bool messagesOnScreen = terminal && isatty(STDERR_FILENO) == 1;
    std::unique_ptr<ActivityPrinter> printer;
    if (terminal) {
        printer = std::make_unique<InPlaceActivityPrinter>();
    } else {
        printer = std::make_unique<LogActivityPrinter>();
    }
    int messagesSeen = 0;

    bool firstRunSaid = false;
    int shownPort = -1;
    std::vector<ActivityTable::SlotText> lines;
    const timespec refresh{0, kRefreshNs};
    int exitCode = 0;
    for (;;) {
        // Without a port to listen on, a terminal relay has nothing to do: the message has said
        // why, and no options dialog can offer another port.
        if (StartListenerOutcome() == StartListener::Failed) {
            exitCode = 1;
            break;
        }
        // The server thread knows before it opens the listener, so this comes first.
        if (!firstRunSaid && FirstRun()) {
            firstRunSaid = true;
            std::fputs(FirstRunNotice(line).c_str(), stdout);
            printer->OtherOutputPrinted();
        }
        int port = ListeningPort();
        if (port != shownPort) {
            PrintListening(port);
            shownPort = port;
            printer->OtherOutputPrinted();
        }
        // Unchanged, the lines stay as last read: a log printer still owes the changes that came
        // too soon after the previous ones.
        ActivityTable::CopyTo(lines);
        {
            std::lock_guard lock(messages.outputMutex);
            if (messagesOnScreen && messages.shown != messagesSeen) {
                messagesSeen = messages.shown;
                printer->OtherOutputPrinted();
            }
            const std::string text = printer->Show(lines, std::chrono::steady_clock::now());
            if (!text.empty()) {
                std::fputs(text.c_str(), stdout);
                std::fflush(stdout);
            }
        }
        if (sigtimedwait(&stopSignals, nullptr, &refresh) > 0) {
            break;
        }
    }
    // A list that could not be saved is a failure that a script starting us must be able to see.
    if (EndRun() == ShutdownSave::Failed) {
        exitCode = 1;
    }
    EndDesktopProxy();
    return exitCode;
}
