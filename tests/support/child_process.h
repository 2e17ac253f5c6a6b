// A program started by a test, with its output captured in files. The destructor kills it if it
// still runs, so no test leaves a process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments;              // arguments[0] is the program
        std::map<std::string, std::string> environment;  // added to (or replacing) the test's own
        std::vector<std::string> unsetEnvironment;
        std::string workingDirectory;  // empty: the test's own
        // A file to read as standard input, opened by the child (a fifo's open waits there for
        // its writer); empty: /dev/null.
        std::string standardInput;
    };

    explicit ChildProcess(const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Signal(int signal);
    // The exit code once the process ended within `timeout` (128 + n after signal n); nullopt
    // when it still runs.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    bool Running();

    std::string Stdout() const { return ReadFileText(stdoutPath_); }
    std::string Stderr() const { return ReadFileText(stderrPath_); }
    // True once standard output (or error) holds `text`, false when `timeout` passed first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, bool onStderr = false);

private:
    TempDir outputDir_;
    std::string stdoutPath_;
    std::string stderrPath_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// The path of a program that the build put beside the tests (for instance "tessel").
std::string BuiltProgram(const std::string& name);
