// tessel --check.
#include "headless/check_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "checking/connect_back.h"
#include "checking/proxy_tester.h"
#include "headless/folder_claim.h"
#include "headless/proxy_table.h"
#include "net/socket.h"
#include "state/activity_table.h"
#include "state/flags.h"
#include "state/proxy_file.h"
#include "state/proxy_health.h"
#include "state/proxy_list.h"
#include "state/settings.h"

namespace {

// How often the progress line is refreshed.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Installed for SIGINT and SIGTERM by RunCheckCommand; it only raises the shared quitFlag and
// leaves the process running.
void StopOnSignal(int) {
    quitFlag = true;
}  // a lock-free atomic store is safe in a handler

// Shows the activity lines of the batch: one line rewritten in place on a terminal, each change
// on a line of its own otherwise (a log or a pipe).
class ProgressPrinter {
public:
    // Decided once, on construction: the output is drawn in place only when standard output is a
    // terminal at that moment.
    ProgressPrinter() : terminal_(isatty(STDOUT_FILENO) == 1) {}

    // Joins the busy lines with " | " (lines "a" and "b" give "a | b") and prints nothing for an
    // empty text or one equal to the last printed, so a poll every 100 ms writes only on a change.
    // When CopyTo returns false, this round prints nothing.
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
            // The carriage return goes back to the start of the line and ESC [K erases the rest,
            // so a shorter text leaves no tail of a longer one.
            std::printf("\r%s\033[K", text.c_str());
            onLine_ = true;
        } else {
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
    }

    // A newline only after in-place output, so that the table starts on a line of its own; log
    // lines already end in one.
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

// The batch runs on its own thread while this thread polls the activity lines. `result` is written
// by the worker and read only after the join, which orders the two.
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
    // One more update after the join shows the lines as the batch left them.
    progress.Update();
    progress.Finish();
    // Connect-back readers end on their own within TimeOut; let them finish before the process
    // tears its globals down under them.
    const auto readersEnd =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(TimeOut.load(), 0) + 1);
    // Waits at most TimeOut plus one second, with a negative TimeOut counted as zero: TimeOut 10
    // waits up to 11 s.
    while (ConnectBackReadersRunning() > 0 && std::chrono::steady_clock::now() < readersEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

}  // namespace

// Groups the notes by "host:port", each group in its original order. Every non-responding record
// takes the front note of its endpoint: two records of a:80 with notes [refused, timeout] get
// "refused", then "timeout". A record's host is read up to its first zero byte or the end of its
// array. Responding records keep an empty reason.
std::vector<std::string> FailureReasons(const std::vector<FailureNote>& checkNotes,
                                        const ProxyRecord* records, int count) {
    std::unordered_map<std::string, std::deque<TestFailure>> notes;  // "host:port" -> reasons in order
    for (const FailureNote& note : checkNotes) {
        notes[note.host + ":" + std::to_string(note.port)].push_back(note.failure);
    }
    std::vector<std::string> reasons(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const ProxyRecord& record = records[i];
        if (record.responding) {
            continue;
        }
        std::string& reason = reasons[static_cast<std::size_t>(i)];
        auto found = notes.find(std::string(record.host, strnlen(record.host, sizeof record.host)) + ":" +
                                std::to_string(record.port));
        if (found != notes.end() && !found->second.empty()) {
            reason = TestFailureText(found->second.front());
            found->second.pop_front();
        }
        if (reason.empty()) {
            // Also reached when the check's note gives an empty text.
            reason = ProxyHealthNote(record.address, record.port).reason;
        }
    }
    return reasons;
}

int RunCheckCommand() {
    struct sigaction stop {};
    stop.sa_handler = StopOnSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    net::IgnoreBrokenPipes();

    if (!ClaimProgramFolder("it may write PROXY.DAT at any time. Nothing was checked.")) {
        return 1;
    }
    ActivityTable::ClearBusyFlags();
    LoadSettings();
    const ListLoad load = LoadProxyList();
    if (load != ListLoad::Loaded) {
        std::fprintf(stderr, "tessel: %s the proxy list %s%s; nothing was checked\n",
                     load == ListLoad::NoFile ? "there is no" : "cannot read", programDir.c_str(),
                     kProxyFileName);
        return 1;
    }

    // Every outcome other than Checked returns 1 before the table is printed or the list is saved.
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
        case CheckAllResult::NoMemory:
            std::fprintf(stderr,
                         "tessel: the check could not run: not enough memory; %s was left unchanged\n",
                         kProxyFileName);
            return 1;
    }

    std::string table;
    {
        // The records, their count and the reasons are all read under one read lock.
        ProxyReadLock lock;
        const std::vector<std::string> reasons =
            FailureReasons(LastCheckFailures(), ProxyList::Records(), ProxyList::Count());
        table = FormatProxyTable(ProxyList::Records(), ProxyList::Count(), &reasons);
    }
    // The table is printed before the save, so it still shows when the save fails and the exit
    // code is 1.
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fflush(stdout);
    if (!SaveProxyList()) {
        std::fprintf(stderr, "tessel: the checked list could not be saved\n");
        return 1;
    }
    return 0;
}
