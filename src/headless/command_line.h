// tessel's command line.
#pragma once

#include <optional>
#include <string>

struct CommandLine {
    bool headless = false;    // --headless: the relay without windows
    bool check = false;       // --check: one check-all batch, then exit
    bool help = false;        // --help: print kUsage and exit
    bool version = false;     // --version: print the program's name and version and exit
    std::optional<int> port;  // --port N: PortNo for this run only
    std::string error;        // set when the arguments could not be read
};

CommandLine ParseCommandLine(int argc, char** argv);

inline constexpr const char* kProgramVersion = "Quillon v0.8 beta";

inline constexpr const char* kUsage =
    "Usage: tessel [--headless] [--port N]\n"
    "       tessel --check\n"
    "\n"
    "Relays every browser connection on 127.0.0.1 port PortNo to one proxy of the list in\n"
    "PROXY.DAT of the current folder. Opens the desktop window where a display is available.\n"
    "\n"
    "  --headless   run in the terminal, without a window\n"
    "  --port N     accept browser connections on port N for this run only\n"
    "  --check      test every proxy of the list once, print the results and exit\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and exit\n";
