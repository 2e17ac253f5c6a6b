// tessel's command line.
#include "headless/command_line.h"

#include <cstdlib>
#include <cstring>

CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc && line.error.empty(); ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--headless") == 0) {
            line.headless = true;
        } else if (std::strcmp(argument, "--check") == 0) {
            line.check = true;
        } else if (std::strcmp(argument, "--port") == 0) {
            char* end = nullptr;
            long port = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (end == nullptr || *end != '\0' || port < 1 || port > 65535) {
                line.error = "--port needs a port number from 1 to 65535";
            } else {
                line.port = static_cast<int>(port);
                ++i;
            }
        } else {
            line.error = std::string("unknown argument '") + argument + "'";
        }
    }
    return line;
}
