// tinyproxy for tests.
#include "support/tinyproxy.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/net_helpers.h"

Tinyproxy::Tinyproxy(TinyproxyOptions options) : options_(std::move(options)) {
    // A free port can be taken by someone else before tinyproxy binds it: try a few. A given
    // port is tried once.
    const int attempts = options_.port > 0 ? 1 : 5;
    for (int attempt = 0; attempt < attempts && !process_; ++attempt) {
        port_ = options_.port > 0 ? options_.port : FreePort(options_.listen.c_str());
        std::string config;
        if (geteuid() == 0) {
            // As root it drops to these after binding; it keeps no log file that they could not write.
            config += "User nobody\nGroup nogroup\n";
        }
        config += "Port " + std::to_string(port_) + "\nListen " + options_.listen + "\n";
        if (!options_.bind.empty()) {
            config += "Bind " + options_.bind + "\n";
        }
        config += "Timeout 60\nMaxClients 512\nLogLevel Info\n";
        config += std::string("DisableViaHeader ") + (options_.disableVia ? "Yes" : "No") + "\n";
        config += std::string("XTinyproxy ") + (options_.xTinyproxy ? "Yes" : "No") + "\n";
        if (!options_.basicAuth.empty()) {
            config += "BasicAuth " + options_.basicAuth + "\n";
        }
        for (const std::string& line : options_.extraLines) {
            config += line + "\n";
        }
        std::string configPath = dir_.File("tinyproxy.conf");
        WriteFileText(configPath, config);
        auto process = std::make_unique<ChildProcess>(
            ChildProcess::Options{{"/usr/bin/tinyproxy", "-d", "-c", configPath}, {}, {}, dir_.path()});
        if (WaitUntil(
                [&] { return !process->Running() || ConnectTo(options_.listen.c_str(), port_).valid(); },
                std::chrono::seconds(10)) &&
            process->Running()) {
            process_ = std::move(process);
        }
    }
    if (!process_) {
        throw std::runtime_error("tinyproxy did not start (is the tinyproxy package installed?)");
    }
}

Tinyproxy::~Tinyproxy() {
    process_->Signal(SIGTERM);
    process_->WaitForExit(std::chrono::seconds(5));
}

std::string Tinyproxy::Log() const {
    return process_->Stderr();
}
