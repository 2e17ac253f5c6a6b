// tessel's command line.
#pragma once

#include <optional>
#include <string>

struct CommandLine {
    bool headless = false;    // --headless: the relay without windows
    bool check = false;       // --check: one check-all batch, then exit
    std::optional<int> port;  // --port N: PortNo for this run only
    std::string error;        // set when the arguments could not be read
};

CommandLine ParseCommandLine(int argc, char** argv);

inline constexpr const char* kUsage =
    "Usage: tessel [--headless] [--port N]\n"
    "       tessel --check\n";
