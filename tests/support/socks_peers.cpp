// SOCKS servers for tests.
#include "support/socks_peers.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "support/net_helpers.h"

namespace {

constexpr const char* kDanted = "/usr/sbin/danted";
constexpr const char* kMicrosocks = "/usr/bin/microsocks";

// Runs a short command to its end (bounded); its exit code, or -1.
int RunCommand(const std::vector<std::string>& arguments, const std::string& input = {}) {
    TempDir dir;
    std::string stdinPath;
    if (!input.empty()) {
        stdinPath = dir.File("input");
        WriteFileText(stdinPath, input);
    }
    ChildProcess process(ChildProcess::Options{arguments, {}, {}, dir.path(), stdinPath});
    return process.WaitForExit(std::chrono::seconds(20)).value_or(-1);
}

}  // namespace

SocksPeer::SocksPeer(Program program, SocksPeerOptions options) : options_(std::move(options)) {
    const char* path = program == Program::Danted ? kDanted : kMicrosocks;
    if (access(path, X_OK) != 0) {
        problem_ = std::string(path) + " is not installed";
        return;
    }
    if (program == Program::Danted && geteuid() != 0) {
        problem_ = "danted runs only as root here";
        return;
    }
    // A free port can be taken by someone else before the server binds it: try a few.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = FreePort(options_.listen.c_str());
        std::vector<std::string> arguments;
        if (program == Program::Danted) {
            const bool users = !options_.user.empty();
            // One worker of each kind is plenty for a test; connections go out from loopback.
            const std::string config =
                "logoutput: stderr\ninternal: " + options_.listen + " port = " + std::to_string(port_) +
                "\nexternal: " + options_.bind + "\nsocksmethod: " + (users ? "username" : "none") +
                "\nclientmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
            WriteFileText(dir_.File("danted.conf"), config);
            arguments = {kDanted, "-f", dir_.File("danted.conf"), "-p", dir_.File("danted.pid"), "-N", "1"};
        } else {
            arguments = {kMicrosocks,           "-i", options_.listen, "-p",
                         std::to_string(port_), "-b", options_.bind};
            if (!options_.user.empty()) {
                arguments.insert(arguments.end(), {"-u", options_.user, "-P", options_.password});
            }
        }
        auto process = std::make_unique<ChildProcess>(ChildProcess::Options{arguments, {}, {}, dir_.path()});
        if (WaitUntil(
                [&] { return !process->Running() || ConnectTo(options_.listen.c_str(), port_).valid(); },
                std::chrono::seconds(10)) &&
            process->Running()) {
            process_ = std::move(process);
        } else {
            problem_ = std::string(path) + " did not start: " + process->Stderr();
        }
    }
    if (process_) {
        problem_.clear();
    }
}

SocksPeer::~SocksPeer() {
    if (process_) {
        // danted's main process ends its workers on SIGTERM.
        process_->Signal(SIGTERM);
        process_->WaitForExit(std::chrono::seconds(5));
    }
}

std::string SocksPeer::Log() const {
    return process_ ? process_->Stderr() + process_->Stdout() : problem_;
}

SystemUser::SystemUser(std::string password)
    : name_("qsocks" + std::to_string(getpid())), password_(std::move(password)) {
    if (geteuid() != 0) {
        problem_ = "making a system user takes root";
        return;
    }
    if (RunCommand({"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", name_}) != 0) {
        problem_ = "useradd " + name_ + " failed";
        return;
    }
    made_ = true;
    if (RunCommand({"/usr/sbin/chpasswd"}, name_ + ":" + password_ + "\n") != 0) {
        problem_ = "chpasswd for " + name_ + " failed";
    }
}

SystemUser::~SystemUser() {
    if (made_) {
        RunCommand({"/usr/sbin/userdel", name_});
    }
}
