// Which job the command line chooses, from the arguments as the program receives them.
#include "installer/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::vector<std::string> arguments;  // after the program name
    InstallerJob job;
};

TEST(CommandLine, SetupOnlyForALeadingSlashSetupInAnyCase) {
    const Case cases[] = {
        {{"/setup"}, InstallerJob::Setup},
        {{"/SETUP"}, InstallerJob::Setup},
        {{"/SeTuP"}, InstallerJob::Setup},
        {{"  /setupx"}, InstallerJob::Setup},
        {{"\t /setup"}, InstallerJob::Setup},
        {{"/setup", "more"}, InstallerJob::Setup},
        {{"", "/setup"}, InstallerJob::Setup},  // joined " /setup": the blank is skipped
        {{}, InstallerJob::Uninstall},
        {{""}, InstallerJob::Uninstall},
        {{"   "}, InstallerJob::Uninstall},
        {{"setup"}, InstallerJob::Uninstall},
        {{"-setup"}, InstallerJob::Uninstall},
        {{"/set"}, InstallerJob::Uninstall},
        {{"/set", "up"}, InstallerJob::Uninstall},
        {{"x /setup"}, InstallerJob::Uninstall},
        {{"\n/setup"}, InstallerJob::Uninstall},  // only spaces and tabs count as blanks
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"uninstall"};
        for (const std::string& argument : c.arguments) {
            argv.push_back(argument.c_str());
        }
        std::string line = JoinArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(ChooseJob(line), c.job) << "command line \"" << line << "\"";
    }
}

TEST(CommandLine, ArgumentsJoinWithSingleSpaces) {
    const char* argv[] = {"uninstall", "/setup", "a b", ""};
    EXPECT_EQ(JoinArguments(4, argv), "/setup a b ");
    EXPECT_EQ(JoinArguments(1, argv), "");
}

}  // namespace
