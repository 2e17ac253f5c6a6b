// Which face tessel shows: the terminal front end where no display can be opened (saying so in one
// line), and the command line's own answers (--help, --version, mistakes).
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/net_helpers.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

Outcome RunToEnd(const std::vector<std::string>& arguments) {
    TempDir folder;
    TempDir config;
    ChildProcess program({arguments, {{"XDG_CONFIG_HOME", config.path()}}, {}, folder.path()});
    std::optional<int> code = program.WaitForExit(30s);
    EXPECT_TRUE(code.has_value());
    return {code.value_or(-1), program.Stdout(), program.Stderr()};
}

TEST(FrontEndChoiceTest, WithoutADisplayTheRelayRunsInTheTerminal) {
    TempDir folder;
    TempDir config;
    const int port = FreePort();
    // A display that nobody serves counts as none, as does no display at all.
    for (const auto& display : std::vector<std::map<std::string, std::string>>{{{"DISPLAY", ":93"}}, {}}) {
        SCOPED_TRACE(display.empty() ? "no DISPLAY" : "DISPLAY=:93");
        std::map<std::string, std::string> environment = display;
        environment["XDG_CONFIG_HOME"] = config.path();
        std::vector<std::string> unset = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
        if (display.empty()) {
            unset.push_back("DISPLAY");
        }
        ChildProcess program(
            {{BuiltProgram("tessel"), "--port", std::to_string(port)}, environment, unset, folder.path()});
        ASSERT_TRUE(
            program.WaitForOutput("Accepting browser connections on 127.0.0.1:" + std::to_string(port), 20s))
            << program.Stderr();
        EXPECT_NE(program.Stderr().find("no display can be opened; running in the terminal"),
                  std::string::npos)
            << program.Stderr();
        ASSERT_TRUE(program.Signal(SIGTERM));
        EXPECT_EQ(program.WaitForExit(20s), 0);
    }
}

TEST(FrontEndChoiceTest, CommandLineAnswers) {
    Outcome version = RunToEnd({BuiltProgram("tessel"), "--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "Quillon v0.8 beta\n");

    Outcome help = RunToEnd({BuiltProgram("tessel"), "--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* named : {"--headless", "--with-credentials", "socks5h", "HOST:PORT:USER:PASSWORD"}) {
        EXPECT_NE(help.out.find(named), std::string::npos) << named << "\n" << help.out;
    }

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    for (const Case& bad :
         std::vector<Case>{{{"--port"}, "Missing value after '--port'."},
                           {{"--port", "0"}, "--port needs a port number from 1 to 65535"},
                           {{"--port", "80x"}, "--port needs a port number from 1 to 65535"},
                           {{"--bogus"}, "Unknown option 'bogus'."},
                           {{"--list", "--minimized"}, "give one of --headless, --check, --list"},
                           {{"extra"}, "unknown argument 'extra'"},
                           {{"--list", "--with-credentials"}, "--with-credentials goes with --export"},
                           {{"--add", "ftp://proxy.example:21"}, "--add needs HOST:PORT"},
                           {{"--add", "socks5://proxy.example"}, "--add needs HOST:PORT"},
                           {{"--add", "socks5://proxy.example:0"}, "--add needs HOST:PORT"},
                           {{"--add", "socks5://:pw@proxy.example:1080"}, "--add needs HOST:PORT"},
                           {{"--delete", "proxy.example:99999:user:pw"}, "--delete needs HOST:PORT"}}) {
        std::vector<std::string> arguments = {BuiltProgram("tessel")};
        arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
        Outcome outcome = RunToEnd(arguments);
        EXPECT_EQ(outcome.code, 2) << bad.error;
        EXPECT_NE(outcome.err.find("tessel: " + bad.error), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("Usage: tessel"), std::string::npos);
    }
}

}  // namespace
