// tessel --check.
#include "headless/check_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "checking/connect_back.h"
#include "checking/proxy_tester.h"
#include "net/socket.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/proxy_file.h"
#include "state/proxy_list.h"
#include "state/settings.h"

namespace {

// How often the progress line is refreshed.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

void StopOnSignal(int) {
    quitFlag = true;
}  // a lock-free atomic store is safe in a handler

// Shows the activity lines of the batch: one line rewritten in place on a terminal, each change
// on a line of its own otherwise (a log or a pipe).
class ProgressPrinter {
public:
    ProgressPrinter() : terminal_(isatty(STDOUT_FILENO) == 1) {}

    void Update() {
        std::vector<std::string> lines;
        if (!ActivityTable::CopyTo(lines)) {
            return;
        }
        std::string text;
        for (const std::string& line : lines) {
            text += (text.empty() ? "" : " | ") + line;
        }
        if (text.empty() || text == last_) {
            return;
        }
        last_ = text;
        if (terminal_) {
            std::printf("\r%s\033[K", text.c_str());
            onLine_ = true;
        } else {
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
    }

    void Finish() {
        if (onLine_) {
            std::printf("\n");
            std::fflush(stdout);
        }
    }

private:
    bool terminal_;
    bool onLine_ = false;
    std::string last_;
};

CheckAllResult RunBatchWithProgress() {
    std::atomic<bool> done{false};
    CheckAllResult result = CheckAllResult::Checked;
    std::thread batch([&] {
        result = CheckAllProxies();
        done = true;
    });
    ProgressPrinter progress;
    while (!done) {
        progress.Update();
        std::this_thread::sleep_for(kProgressInterval);
    }
    batch.join();
    progress.Update();
    progress.Finish();
    // Connect-back readers end on their own within TimeOut; let them finish before the process
    // tears its globals down under them.
    const auto readersEnd =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(TimeOut.load(), 0) + 1);
    while (ConnectBackReadersRunning() > 0 && std::chrono::steady_clock::now() < readersEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

}  // namespace

std::string FormatProxyTable(const ProxyRecord* records, int count) {
    std::string table;
    char line[256];
    std::snprintf(line, sizeof line, "%-40s %5s  %-15s %6s  %-7s %-4s %s\n", "host", "port", "IP address",
                  "ping", "working", "anon", "enabled");
    table += line;
    int working = 0;
    int anonymous = 0;
    for (int i = 0; i < count; ++i) {
        const ProxyRecord& record = records[i];
        std::string ping = record.pingMs >= kNoAnswerMs ? "-" : std::to_string(record.pingMs);
        std::snprintf(line, sizeof line, "%-40.79s %5d  %-15.19s %6s  %-7s %-4s %s\n", record.host,
                      record.port, record.ipText, ping.c_str(), record.responding ? "yes" : "no",
                      record.anonymous ? "yes" : "no", record.enabled ? "yes" : "no");
        table += line;
        working += record.responding ? 1 : 0;
        anonymous += record.responding && record.anonymous ? 1 : 0;
    }
    table += std::to_string(count) + " proxies, " + std::to_string(working) + " working, " +
             std::to_string(anonymous) + " anonymous\n";
    return table;
}

int RunCheckCommand() {
    struct sigaction stop {};
    stop.sa_handler = StopOnSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    net::IgnoreBrokenPipes();

    CaptureProgramDir();
    ActivityTable::ClearBusyFlags();
    LoadSettings();
    if (!LoadProxyList()) {
        std::fprintf(stderr, "tessel: cannot read the proxy list %s%s; nothing was checked\n",
                     programDir.c_str(), kProxyFileName);
        return 1;
    }

    switch (RunBatchWithProgress()) {
        case CheckAllResult::Checked:
            break;
        case CheckAllResult::Interrupted:
            std::fprintf(stderr, "tessel: the check was interrupted; %s was left unchanged\n",
                         kProxyFileName);
            return 1;
        case CheckAllResult::ListenerFailed:
            std::fprintf(stderr,
                         "tessel: the check could not run: the anonymity test listener did not start\n");
            return 1;
        case CheckAllResult::AlreadyRunning:
            std::fprintf(stderr, "tessel: the check could not run: another check is running\n");
            return 1;
    }

    std::string table;
    {
        ProxyListLock lock;
        table = FormatProxyTable(ProxyList::Records(), ProxyList::Count());
    }
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fflush(stdout);
    if (!SaveProxyList()) {
        std::fprintf(stderr, "tessel: the checked list could not be saved\n");
        return 1;
    }
    return 0;
}
