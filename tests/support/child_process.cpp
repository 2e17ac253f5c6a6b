// Child processes for tests.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/net_helpers.h"

extern char** environ;

ChildProcess::ChildProcess(const Options& options)
    : stdoutPath_(outputDir_.File("stdout")), stderrPath_(outputDir_.File("stderr")) {
    // Build everything the child needs before fork: only async-signal-safe calls may follow it.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& name : options.unsetEnvironment) {
        environment.erase(name);
    }
    for (const auto& [name, value] : options.environment) {
        environment[name] = value;
    }
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : environment) {
        environmentTexts.push_back(name + "=" + value);
    }
    std::vector<char*> environmentPointers;
    for (auto& text : environmentTexts) {
        environmentPointers.push_back(text.data());
    }
    environmentPointers.push_back(nullptr);
    std::vector<std::string> arguments = options.arguments;
    std::vector<char*> argumentPointers;
    for (auto& argument : arguments) {
        argumentPointers.push_back(argument.data());
    }
    argumentPointers.push_back(nullptr);

    const char* standardInput = options.standardInput.empty() ? "/dev/null" : options.standardInput.c_str();
    int out = open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        int input = open(standardInput, O_RDONLY);
        if (input < 0) {
            _exit(126);
        }
        dup2(input, STDIN_FILENO);
        if (input != STDIN_FILENO) {
            close(input);
        }
        // Signals blocked or ignored by the test program must not carry over to the child.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
        _exit(127);
    }
    close(out);
    close(err);
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        kill(pid_, SIGKILL);
        WaitForExit(std::chrono::seconds(10));
    }
}

bool ChildProcess::Signal(int signal) {
    return Running() && kill(pid_, signal) == 0;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    WaitUntil(
        [&] {
            if (exitCode_) {
                return true;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            return false;
        },
        timeout);
    return exitCode_;
}

bool ChildProcess::Running() {
    return !WaitForExit(std::chrono::milliseconds(0)).has_value();
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, bool onStderr) {
    return WaitUntil([&] { return (onStderr ? Stderr() : Stdout()).find(text) != std::string::npos; },
                     timeout);
}

std::string BuiltProgram(const std::string& name) {
    const char* buildDir = std::getenv("QUILLON_BUILD_DIR");
    if (buildDir == nullptr) {
        throw std::runtime_error("QUILLON_BUILD_DIR is not set; run the tests through CTest");
    }
    return std::string(buildDir) + "/" + name;
}
