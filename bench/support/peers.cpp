// Starting and stopping the relays under test.
#include "peers.h"

#include "load_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "state/proxy_file.h"
#include "state/proxy_record.h"

// The process environment, which Spawn passes on to each child.
extern char** environ;

namespace bench {
namespace {

using namespace std::chrono_literals;

// mkdtemp replaces the trailing XXXXXX in place and creates the directory. An empty result means
// it failed, and Peer's destructor then skips the removal.
std::string MakeFolder() {
    std::string pattern = "/tmp/quillon-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

// Truncates any existing file at that path.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns an empty string when the file is missing or unreadable, so the start-up waits below just
// keep polling.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A plain connect and close, used as the readiness test for relays where one probe connection is
// acceptable.
bool Accepts(int port) {
    int fd = ConnectLoopback(port);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// Starts `arguments` in `folder` with `environment` added, its output in folder/out and folder/err.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& folder,
            const std::vector<std::string>& environment) {
    // Both output files are opened in the child before the program runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The added variables come first, followed by every inherited entry.
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
    }
    std::vector<char*> argv;
    std::vector<char*> envp;
    // Copies are needed because argv wants mutable char pointers, and the copies must stay alive
    // until posix_spawn returns.
    std::vector<std::string> argumentCopies = arguments;
    for (std::string& argument : argumentCopies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    // The working directory is process-wide. It is switched to folder so the child starts there,
    // then restored afterwards, and any other thread sees the change in between.
    std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. A failed spawn
    // returns -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    std::filesystem::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Polls every 10 ms and tests the condition at least once. It gives false only after the deadline
// has passed with the condition still false.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

// Binding to port 0 lets the kernel pick a port. The socket is closed before returning, which
// releases the port for the peer to bind.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Clearing the source's pid and folder keeps its destructor from signalling the process or
// deleting the folder, which now belong to this peer.
Peer::Peer(Peer&& other) noexcept
    : folder_(std::move(other.folder_)),
      port_(other.port_),
      pid_(other.pid_),
      problem_(std::move(other.problem_)) {
    other.pid_ = -1;
    other.folder_.clear();
}

// Sends SIGTERM, then reaps with WNOHANG for up to 10 s; after that comes SIGKILL and a blocking
// wait. Returns true only when the process ended on its own. pid_ is reset so the destructor does
// nothing more, and the folder stays until destruction.
bool Peer::Stop() {
    if (pid_ <= 0) {
        return false;
    }
    kill(pid_, SIGTERM);
    const bool ended = WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s);
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return ended;
}

// Stops the process the same way as Stop, with a shorter 5 s grace. The folder is removed with
// errors ignored, so the destructor does not throw.
Peer::~Peer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        bool ended = WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s);
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

Peer Peer::Tessel(const std::string& program, int serverPort, int deadBefore) {
    return Tessel(program, TesselSetup{{{"127.0.0.1", serverPort}}, "", deadBefore});
}

Peer Peer::Tessel(const std::string& program, const TesselSetup& setup) {
    Peer peer;
    peer.folder_ = MakeFolder();
    peer.port_ = FreePort();
    // Stock settings, but no start-up check of the proxy list, whose entries are the benchmark's.
    std::filesystem::create_directories(peer.folder_ + "/config/Varnholt");
    WriteFile(peer.folder_ + "/config/Varnholt/Quillon.conf",
              "[Options]\nStartupCheck=0\nPortNo=" + std::to_string(peer.port_) + "\n" +
                  (setup.deadBefore > 0 ? "AutoSort=0\n" : "") + setup.options);
    std::vector<ProxyRecord> records;
    for (int i = 0; i < setup.deadBefore; ++i) {
        // Never connected to: they are not responding. Distinct endpoints on 127.0.0.2 and up.
        ProxyRecord dead;
        dead.Clear();
        const uint32_t address = (127u << 24) | static_cast<uint32_t>(2 + i / 50000);
        in_addr text{htonl(address)};
        CopyField(dead.host, inet_ntoa(text));
        CopyField(dead.ipText, dead.host);
        dead.port = 1024 + i % 50000;
        // Stored in network order, as inet_addr gives for the real upstreams below.
        dead.address = htonl(address);
        dead.enabled = 1;
        dead.anonymous = 1;
        dead.pingMs = 99999;
        records.push_back(dead);
    }
    // Real upstreams are marked responding and carry their configured ping.
    for (const TesselSetup::Upstream& proxy : setup.proxies) {
        ProxyRecord record;
        record.Clear();
        CopyField(record.host, proxy.ip.c_str());
        CopyField(record.ipText, proxy.ip.c_str());
        record.port = proxy.port;
        record.address = inet_addr(proxy.ip.c_str());
        record.responding = 1;
        record.enabled = 1;
        record.anonymous = 1;
        record.pingMs = proxy.pingMs;
        records.push_back(record);
    }
    // The encoded list is written to PROXY.DAT in the folder the relay is started in. The kinds
    // file is written only when kinds are given.
    std::vector<uint8_t> bytes = EncodeProxyList(records.data(), static_cast<int>(records.size()));
    WriteFile(peer.folder_ + "/PROXY.DAT", std::string(bytes.begin(), bytes.end()));
    if (!setup.kinds.empty()) {
        WriteFile(peer.folder_ + "/PROXY.KINDS", setup.kinds);
    }
    // The relay runs in its folder in headless mode, with its configuration directory pointed at
    // the folder.
    peer.pid_ = Spawn({program, "--headless"}, peer.folder_, {"XDG_CONFIG_HOME=" + peer.folder_ + "/config"});
    // Wait for its own word rather than probe the port: a probe would be relayed like any browser.
    if (peer.pid_ < 0 ||
        !WaitFor(
            [&] { return ReadFile(peer.folder_ + "/out").find("Accepting browser") != std::string::npos; },
            10s)) {
        // On failure the peer is still returned, with problem_ holding the child's error output.
        peer.problem_ = "tessel did not start: " + ReadFile(peer.folder_ + "/err");
    }
    return peer;
}

Peer Peer::HAProxy(const std::string& program, int serverPort, long descriptors) {
    Peer peer;
    peer.folder_ = MakeFolder();
    peer.port_ = FreePort();
    // Stock settings in TCP mode; only the connection limits are raised so that the 2000 idle
    // connections fit (the frontend's default limit is 2000, the probe at start-up is one more).
    // HAProxy wants two descriptors per connection and a few of its own.
    const std::string maxconn = std::to_string(std::min(20000L, (descriptors - 100) / 2));
    WriteFile(peer.folder_ + "/haproxy.cfg",
              "global\n"
              "    maxconn " +
                  maxconn +
                  "\n"
                  "defaults\n"
                  "    mode tcp\n"
                  "    maxconn " +
                  maxconn +
                  "\n"
                  "    timeout connect 5s\n"
                  "    timeout client 5m\n"
                  "    timeout server 5m\n"
                  "frontend relay\n"
                  "    bind 127.0.0.1:" +
                  std::to_string(peer.port_) +
                  "\n"
                  "    default_backend load\n"
                  "backend load\n"
                  "    server load 127.0.0.1:" +
                  std::to_string(serverPort) + "\n");
    peer.pid_ = Spawn({program, "-db", "-f", peer.folder_ + "/haproxy.cfg"}, peer.folder_, {});
    // Readiness is tested by connecting to the peer's own port. On failure the error output is
    // kept in problem_.
    if (peer.pid_ < 0 || !WaitFor([&] { return Accepts(peer.port_); }, 10s)) {
        peer.problem_ = "haproxy did not start: " + ReadFile(peer.folder_ + "/err");
    }
    return peer;
}

Peer Peer::Tinyproxy(const std::string& program, const std::string& extra) {
    Peer peer;
    peer.folder_ = MakeFolder();
    peer.port_ = FreePort();
    // As root it drops to these after binding; it keeps no log file that they could not write.
    WriteFile(peer.folder_ + "/tinyproxy.conf",
              std::string(geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "") + "Port " +
                  std::to_string(peer.port_) +
                  "\nListen 127.0.0.1\nTimeout 60\nMaxClients 512\nLogLevel Warning\nDisableViaHeader Yes\n" +
                  extra);
    peer.pid_ = Spawn({program, "-d", "-c", peer.folder_ + "/tinyproxy.conf"}, peer.folder_, {});
    if (peer.pid_ < 0 || !WaitFor([&] { return Accepts(peer.port_); }, 10s)) {
        peer.problem_ = "tinyproxy did not start: " + ReadFile(peer.folder_ + "/err");
    }
    return peer;
}

Peer Peer::Microsocks(const std::string& program, const std::vector<std::string>& arguments) {
    Peer peer;
    peer.folder_ = MakeFolder();
    peer.port_ = FreePort();
    // The listen address and port come first, and the caller's arguments follow.
    std::vector<std::string> command = {program, "-i", "127.0.0.1", "-p", std::to_string(peer.port_)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    peer.pid_ = Spawn(command, peer.folder_, {});
    if (peer.pid_ < 0 || !WaitFor([&] { return Accepts(peer.port_); }, 10s)) {
        peer.problem_ = "microsocks did not start: " + ReadFile(peer.folder_ + "/err");
    }
    return peer;
}

}  // namespace bench
