// The list operations at scale: imports a generated text list of 1,000,000 lines (10 % junk, 20 %
// repeats of earlier proxies), saves and loads PROXY.DAT, removes the duplicates once every proxy
// is marked working, at the list's size and at twice that size, and shows the options dialog's
// proxy list page over 100,000 of the records (offscreen). Prints each time, the peak RSS of the
// import against the records' own size, and the targets.
//
//   listops_bench [--lines N]
#include <arpa/inet.h>

#include <sys/stat.h>
#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "listing/list_edit.h"
#include "listing/list_import.h"
#include "shell/servers_page.h"
#include "state/flags.h"
#include "state/proxy_file.h"
#include "state/proxy_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return -1;
}

// Starts a new peak: the kernel sets the high-water mark back to the present RSS.
void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// `lines` lines: 70 % new proxies, 20 % repeats of an earlier one, 10 % lines an import skips.
void WriteTextList(const std::string& path, long lines) {
    std::ofstream out(path);
    std::mt19937 random(12345);
    std::vector<std::pair<uint32_t, int>> made;
    made.reserve(static_cast<std::size_t>(lines));
    const char* junk[] = {"# a comment without the separator", "", "proxy list, updated daily",
                          "\x01\x02\xff binary junk \x7f"};
    for (long i = 0; i < lines; ++i) {
        const unsigned kind = random() % 10;
        if (kind == 0) {
            out << junk[random() % 4] << '\n';
            continue;
        }
        std::pair<uint32_t, int> proxy;
        if (kind <= 2 && !made.empty()) {
            proxy = made[random() % made.size()];
        } else {
            proxy = {0x0a000000u + static_cast<uint32_t>(made.size()),
                     1024 + static_cast<int>(random() % 60000)};
            made.push_back(proxy);
        }
        in_addr address{htonl(proxy.first)};
        out << inet_ntoa(address) << ':' << proxy.second << '\n';
    }
}

// What a check would leave: every proxy working, its address known.
void MarkAllWorking() {
    ProxyList::Lock();
    for (int32_t i = 0; i < ProxyList::Count(); ++i) {
        ProxyRecord& record = ProxyList::At(i);
        record.responding = 1;
        record.address = inet_addr(record.host);
    }
    ProxyList::Unlock();
}

std::vector<ProxyRecord> CopyOfTheList() {
    ProxyList::Lock();
    std::vector<ProxyRecord> copy(ProxyList::Records(), ProxyList::Records() + ProxyList::Count());
    ProxyList::Unlock();
    return copy;
}

// Puts `times` copies of `records` in place of the list, one after the other.
void InstallRepeated(const std::vector<ProxyRecord>& records, int times) {
    ProxyList::Lock();
    const int32_t count = static_cast<int32_t>(records.size());
    ProxyRecord* array = ProxyList::Allocate(count * times);
    for (int i = 0; i < times; ++i) {
        std::memcpy(array + static_cast<std::size_t>(count) * i, records.data(),
                    records.size() * sizeof(ProxyRecord));
    }
    ProxyList::Unlock();
}

// Removes the duplicates of `times` copies of `records`, all marked working.
double TimeDedupe(const std::vector<ProxyRecord>& records, int times, int32_t* removed) {
    InstallRepeated(records, times);
    MarkAllWorking();
    const Clock::time_point start = Clock::now();
    const RemoveOutcome outcome = DeleteDuplicates();
    const double seconds = SecondsSince(start);
    *removed = outcome.removed;
    return seconds;
}

// From the page's construction until it has been painted once, over the first `count` records.
double TimePageShown(const std::vector<ProxyRecord>& records, std::size_t count) {
    InstallRepeated(
        std::vector<ProxyRecord>(records.begin(), records.begin() + std::min(count, records.size())), 1);
    QElapsedTimer timer;
    timer.start();
    ServersPage page;
    page.resize(760, 420);
    page.show();
    page.repaint();  // paints at once, as the first expose would
    QApplication::processEvents();
    return timer.nsecsElapsed() / 1e9;
}

const char* Verdict(bool met) {
    return met ? "PASS" : "FAIL";
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    long lines = 1000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0) {
            lines = std::atol(argv[i + 1]);
        }
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quillon-listops";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    programDir = folder.string() + "/";
    const std::string textList = (folder / "proxies.txt").string();
    WriteTextList(textList, lines);
    const double textMb = static_cast<double>(std::filesystem::file_size(textList)) / 1e6;

    ResetPeakRss();
    const long rssBefore = StatusKb("VmRSS");
    Clock::time_point start = Clock::now();
    const ImportOutcome imported = ImportProxyFile(textList);
    const double importSeconds = SecondsSince(start);
    const long importPeakKb = StatusKb("VmHWM") - rssBefore;
    if (imported.status != ListStatus::Done) {
        std::fprintf(stderr, "listops_bench: the import failed\n");
        return 1;
    }
    const double recordsKb = static_cast<double>(imported.added) * sizeof(ProxyRecord) / 1024.0;

    start = Clock::now();
    const bool saved = SaveProxyList();
    const double saveSeconds = SecondsSince(start);
    const double fileMb = static_cast<double>(std::filesystem::file_size(folder / "PROXY.DAT")) / 1e6;
    ProxyList::Lock();
    ProxyList::Clear();
    ProxyList::Unlock();
    start = Clock::now();
    const bool loaded = LoadProxyList() == ListLoad::Loaded;
    const double loadSeconds = SecondsSince(start);
    ProxyList::Lock();
    const int32_t loadedCount = ProxyList::Count();
    ProxyList::Unlock();

    const std::vector<ProxyRecord> loadedRecords = CopyOfTheList();
    int32_t removed = 0;
    const double dedupeSeconds = TimeDedupe(loadedRecords, 1, &removed);
    const int32_t left = static_cast<int32_t>(CopyOfTheList().size());
    int32_t removedDoubled = 0;
    const double dedupeDoubledSeconds = TimeDedupe(loadedRecords, 2, &removedDoubled);
    constexpr std::size_t kPageRecords = 100000;
    const double pageSeconds = TimePageShown(loadedRecords, kPageRecords);

    std::printf("lines                 %ld (%.1f MB of text)\n", lines, textMb);
    std::printf("import                %.3f s, %d records of %lld lines with a proxy, %lld skipped\n",
                importSeconds, imported.added, static_cast<long long>(imported.found),
                static_cast<long long>(imported.skipped));
    std::printf(
        "import peak RSS       %.1f MB above the start, %.2f x the records' own %.1f MB, %.0f bytes per "
        "record\n",
        importPeakKb / 1024.0, importPeakKb / recordsKb, recordsKb / 1024.0,
        importPeakKb * 1024.0 / imported.added);
    std::printf("save                  %.3f s, %.1f MB: %.0f MB/s%s\n", saveSeconds, fileMb,
                fileMb / saveSeconds, saved ? "" : " (FAILED)");
    std::printf("load                  %.3f s: %.0f MB/s, %d records%s\n", loadSeconds, fileMb / loadSeconds,
                loadedCount, loaded ? "" : " (FAILED)");
    std::printf("dedupe                %.3f s, %d removed, %d left\n", dedupeSeconds, removed, left);
    std::printf("dedupe, list twice    %.3f s, %d removed: %.2f x the time\n", dedupeDoubledSeconds,
                removedDoubled, dedupeDoubledSeconds / dedupeSeconds);
    std::printf("list page shown       %.3f s over %zu records\n", pageSeconds,
                std::min(kPageRecords, loadedRecords.size()));
    std::printf("\ntargets\n");
    std::printf("  import of 10^6 lines under 2 s          %s\n", Verdict(importSeconds < 2.0 * lines / 1e6));
    std::printf("  import peak RSS under 3 x the records   %s\n", Verdict(importPeakKb < 3 * recordsKb));
    std::printf("  save and load at least 100 MB/s         %s\n",
                Verdict(fileMb / saveSeconds >= 100 && fileMb / loadSeconds >= 100));
    std::printf("  dedupe of twice the list <= 2.5 x time  %s\n",
                Verdict(dedupeDoubledSeconds <= 2.5 * dedupeSeconds));
    std::printf("  page over 100,000 records under 0.5 s   %s\n", Verdict(pageSeconds < 0.5));
    std::filesystem::remove_all(folder);
    std::fflush(nullptr);
    std::_Exit(0);  // the list page's workers may hold the list; nothing to tear down
}
