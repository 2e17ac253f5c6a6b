// The install log uninstall.dat.
#include "installer/install_log.h"

#include <chrono>
#include <thread>

namespace {

// One step per logged path keeps the bar visibly moving: setup lasts under a second.
constexpr std::chrono::milliseconds kStepPause{200};

}  // namespace

void LogInstalledPath(const std::string& path, std::FILE* log, const InstallerUi& ui) {
    std::fprintf(log, "%s\n", path.c_str());
    std::fflush(log);
    std::this_thread::sleep_for(kStepPause);
    ui.stepProgress();
}

std::vector<std::string> ParseInstallLog(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        std::size_t last = line.find_last_not_of(" \t\r\n");
        if (last != std::string_view::npos) {
            paths.emplace_back(line.substr(0, last + 1));
        }
    }
    return paths;
}

std::optional<std::vector<std::string>> ReadInstallLog(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, count);
    }
    // A folder named uninstall.dat opens here but cannot be read: that is no log either.
    bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) {
        return std::nullopt;
    }
    return ParseInstallLog(text);
}
