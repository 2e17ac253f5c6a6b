// The uninstall program's command line.
#include "installer/command_line.h"

#include <cctype>

std::string JoinArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    return line;
}

InstallerJob ChooseJob(std::string_view commandLine) {
    std::size_t start = commandLine.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return InstallerJob::Uninstall;
    }
    constexpr std::string_view kSetup = "/setup";
    std::string_view word = commandLine.substr(start, kSetup.size());
    if (word.size() != kSetup.size()) {
        return InstallerJob::Uninstall;
    }
    for (std::size_t i = 0; i < kSetup.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(word[i])) != kSetup[i]) {
            return InstallerJob::Uninstall;
        }
    }
    return InstallerJob::Setup;
}
