// tessel --headless for tests.
#include "support/tessel_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "state/proxy_file.h"
#include "state/proxy_kinds.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"

namespace {

// The inodes of the IPv4 TCP sockets that listen on `port`, from the kernel's table.
std::set<std::string> ListeningInodes(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the headings
    std::set<std::string> inodes;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        const std::size_t colon = local.find(':');
        if (state == "0A" && colon != std::string::npos &&
            std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
            inodes.insert(inode);
        }
    }
    return inodes;
}

// Whether the process holds one of the sockets.
bool HoldsOneOf(pid_t pid, const std::set<std::string>& inodes) {
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.rfind("socket:[", 0) == 0 && target.size() > 9 &&
            inodes.count(target.substr(8, target.size() - 9)) != 0) {
            return true;
        }
    }
    return false;
}

// What a store that another run left holds besides its [Options] group.
std::string OtherGroups(const std::string& path) {
    if (!std::filesystem::exists(path)) {
        return {};
    }
    std::string others;
    bool inOptions = false;
    std::size_t start = 0;
    const std::string text = ReadFileText(path);
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        if (line.starts_with("[")) {
            inOptions = line.starts_with("[Options]");
        }
        if (!inOptions) {
            others += line;
        }
    }
    return others.empty() ? others : "\n" + others;
}

}  // namespace

TesselRun::TesselRun(TesselOptions options)
    : configHome_(options.configHome.empty() ? ownConfigHome_.path() : options.configHome) {
    port_ = options.settings.count("PortNo") ? std::stoi(options.settings["PortNo"]) : FreePort();
    options.settings.emplace("PortNo", std::to_string(port_));
    options.settings.emplace("StartupCheck", "0");
    std::string store = "[Options]\n";
    for (const auto& [key, value] : options.settings) {
        store += key + "=" + value + "\n";
    }
    std::filesystem::create_directories(configHome_ + "/Varnholt");
    WriteFileText(SettingsPath(), store + OtherGroups(SettingsPath()));

    if (options.withoutListFile) {
        // nothing: the run finds no list
    } else if (options.listFile.empty()) {
        WriteListFile(folder_.File(kProxyFileName), options.proxies);
    } else {
        WriteFileText(folder_.File(kProxyFileName), options.listFile);
    }
    if (!options.kindsFile.empty()) {
        WriteFileText(folder_.File(kKindsFileName), options.kindsFile);
        std::filesystem::permissions(folder_.File(kKindsFileName), std::filesystem::perms::owner_read |
                                                                       std::filesystem::perms::owner_write);
    }

    std::vector<std::string> arguments = {BuiltProgram("tessel")};
    if (options.headless) {
        arguments.push_back("--headless");
    }
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    process_ = std::make_unique<ChildProcess>(
        ChildProcess::Options{arguments, {{"XDG_CONFIG_HOME", configHome_}}, {}, folder_.path()});
    if (options.waitUntilAccepting &&
        !process_->WaitForOutput("Accepting browser connections", std::chrono::seconds(20))) {
        throw std::runtime_error("tessel did not start accepting; stderr: " + process_->Stderr());
    }
}

TesselRun::~TesselRun() {
    if (process_->Running()) {
        EXPECT_EQ(Stop(), std::optional<int>(0)) << process_->Stderr();
    }
    const std::string errors = process_->Stderr();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error:"), std::string::npos) << errors;
}

bool TesselRun::WaitUntilListening(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (process_->Running()) {
        const std::set<std::string> inodes = ListeningInodes(port_);
        if (!inodes.empty() && HoldsOneOf(process_->pid(), inodes)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<int> TesselRun::Stop(std::chrono::milliseconds timeout) {
    process_->Signal(SIGTERM);
    return process_->WaitForExit(timeout);
}

std::vector<ProxyRecord> TesselRun::SavedList() const {
    std::vector<ProxyRecord> records;
    ReadListFile(folder_.File(kProxyFileName), records);
    return records;
}

ProxyRecord UsableProxy(const std::string& address, int port, bool anonymous, int32_t pingMs) {
    ProxyRecord record;
    record.Clear();
    CopyField(record.host, address.c_str());
    CopyField(record.ipText, address.c_str());
    record.port = port;
    record.address = Loopback(address.c_str());
    record.responding = 1;
    record.enabled = 1;
    record.anonymous = anonymous ? 1 : 0;
    record.pingMs = pingMs;
    return record;
}
