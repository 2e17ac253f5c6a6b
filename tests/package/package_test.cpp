// The Debian package on this machine: made from the build with CPack, checked with lintian,
// installed with dpkg, run from /usr/bin (its version, and a relay in a new data folder that
// carries a browser's request through a real tinyproxy), and removed again without a trace. It
// changes the machine, so it runs only as root or where sudo asks for no password, and leaves
// alone a machine where Quillon is installed already or dpkg is busy; whatever happens after the install, the
// package goes again (and should the test itself be killed, package_cleanup removes it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "state/proxy_file.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"
#include "support/tessel_run.h"
#include "support/tinyproxy.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPackage = "quillon";
constexpr auto kToolTime = 180s;

struct Outcome {
    std::optional<int> code;
    std::string out;
    std::string err;
    bool Succeeded() const { return code == 0; }
};

// The program's path on PATH; empty when it is not there.
std::string Which(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    std::istringstream folders(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) {
            return candidate;
        }
    }
    return "";
}

bool OnPath(const std::string& program) {
    return !Which(program).empty();
}

Outcome RunTool(std::vector<std::string> arguments, std::chrono::seconds timeout = kToolTime,
                const std::map<std::string, std::string>& environment = {}) {
    arguments[0] = Which(arguments[0]);
    ChildProcess tool({arguments, environment});
    Outcome outcome;
    outcome.code = tool.WaitForExit(timeout);
    outcome.out = tool.Stdout();
    outcome.err = tool.Stderr();
    return outcome;
}

// Whether dpkg can be run as root here: as root, or through sudo without a password (CI runners).
bool CanInstall() {
    static const bool can =
        geteuid() == 0 || (OnPath("sudo") && RunTool({"sudo", "-n", "true"}, 30s).Succeeded());
    return can;
}

// A dpkg command as root: directly when this is root, else through sudo (which keeps no
// environment of ours, hence env).
Outcome RunDpkg(std::vector<std::string> arguments) {
    if (geteuid() == 0) {
        return RunTool(std::move(arguments), kToolTime, {{"DEBIAN_FRONTEND", "noninteractive"}});
    }
    arguments.insert(arguments.begin(), {"sudo", "-n", "env", "DEBIAN_FRONTEND=noninteractive"});
    return RunTool(std::move(arguments));
}

// dpkg's own word for the package's state ("installed", "not-installed", "config-files", ...).
std::string PackageState() {
    const Outcome query = RunTool({"dpkg-query", "-W", "-f=${db:Status-Status}", kPackage}, 30s);
    return query.Succeeded() ? query.out : "not-installed";
}

// Whether another process holds one of dpkg's locks now (apt, unattended upgrades, a second dpkg).
bool DpkgBusy() {
    for (const char* path : {"/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"}) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        close(fd);
        if (held) {
            return true;
        }
    }
    return false;
}

std::string MarkerPath() {
    return std::string(std::getenv("QUILLON_BUILD_DIR")) + "/package_test.installed";
}

// Removes the package, when this test put it there (the marker says so).
void RemoveIfLeftInstalled() {
    if (!fs::exists(MarkerPath())) {
        return;
    }
    if (PackageState() != "not-installed") {
        const Outcome removed = RunDpkg({"dpkg", "-r", kPackage});
        EXPECT_TRUE(removed.Succeeded()) << removed.out << removed.err;
    }
    if (PackageState() == "not-installed") {
        fs::remove(MarkerPath());
    }
}

// The paths that the package holds, as dpkg-deb lists them ("/usr/bin/tessel", ...).
std::vector<std::string> PackagePaths(const std::string& deb) {
    const Outcome contents = RunTool({"dpkg-deb", "--contents", deb}, 60s);
    EXPECT_TRUE(contents.Succeeded()) << contents.err;
    std::vector<std::string> paths;
    std::istringstream lines(contents.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        std::string path;
        for (int i = 0; i < 6 && fields >> field; ++i) {
            path = field;
        }
        if (path.rfind("./", 0) == 0 && path != "./") {
            if (path.back() == '/') {
                path.pop_back();
            }
            paths.push_back(path.substr(1));
        }
    }
    return paths;
}

// A relay of the installed tessel in its data folder under `home`, until the object goes.
class InstalledRelay {
public:
    InstalledRelay(const TempDir& home, int port)
        : process_({{"/usr/bin/tessel", "--data-folder", "--headless", "--port", std::to_string(port)},
                    {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.File("config")}},
                    {"XDG_DATA_HOME", "XDG_DATA_DIRS", "DISPLAY", "WAYLAND_DISPLAY"},
                    home.path()}) {}
    ChildProcess& process() { return process_; }
    std::optional<int> Stop() {
        process_.Signal(SIGTERM);
        return process_.WaitForExit(20s);
    }

private:
    ChildProcess process_;
};

// A browser's request for `url` through the relay on `port`; the whole answer.
std::string BrowserGet(int port, const std::string& url) {
    net::Socket browser = ConnectTo("127.0.0.1", port);
    if (!browser || !SendText(browser, "GET " + url +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0\r\n"
                                           "Accept: text/html\r\nConnection: close\r\n\r\n")) {
        return "";
    }
    return ReadUntilClosed(browser, 20s);
}

void InstallRunAndRemove(const std::string& deb, const std::vector<std::string>& paths) {
    const auto started = std::chrono::steady_clock::now();
    std::set<std::string> there;
    for (const std::string& path : paths) {
        if (fs::exists(fs::symlink_status(path))) {
            there.insert(path);
        }
    }

    WriteFileText(MarkerPath(), deb + "\n");
    struct RemoveOnEveryPath {
        ~RemoveOnEveryPath() { RemoveIfLeftInstalled(); }
    } removeOnEveryPath;
    const Outcome installed = RunDpkg({"dpkg", "-i", deb});
    if (!installed.Succeeded() && installed.err.find("lock") != std::string::npos &&
        PackageState() == "not-installed") {
        GTEST_SKIP() << "dpkg is busy: " << installed.err;
    }
    ASSERT_TRUE(installed.Succeeded()) << installed.out << installed.err;
    EXPECT_EQ(PackageState(), "installed");

    const Outcome version = RunTool({"/usr/bin/tessel", "--version"}, 30s);
    EXPECT_EQ(version.out, "Quillon v" QUILLON_VERSION_TEXT "\n") << version.err;
    if (OnPath("desktop-file-validate")) {
        const Outcome entry =
            RunTool({"desktop-file-validate", "/usr/share/applications/quillon.desktop"}, 30s);
        EXPECT_TRUE(entry.Succeeded() && entry.out.empty()) << entry.out << entry.err;
    }

    // From the menu entry's command line in a new home: the data folder is made, the first run says
    // how to get proxies (with the installed help page), and a browser hears that the list is empty.
    TempDir home;
    fs::create_directories(home.File("config/Varnholt"));
    WriteFileText(home.File("config/Varnholt/Quillon.conf"), "[Options]\nStartupCheck=0\n");
    const std::string dataFolder = home.File(".local/share/Quillon");
    const int port = FreePort();
    {
        InstalledRelay relay(home, port);
        ASSERT_TRUE(relay.process().WaitForOutput("Accepting browser connections", 20s))
            << relay.process().Stderr();
        const std::string out = relay.process().Stdout();
        EXPECT_NE(out.find("No proxies in the list yet (no " + dataFolder + "/PROXY.DAT)"), std::string::npos)
            << out;
        EXPECT_NE(out.find("tessel --data-folder --import FILE"), std::string::npos) << out;
        EXPECT_NE(out.find("The help page tells more: /usr/share/quillon/quillon-home.html"),
                  std::string::npos)
            << out;
        const std::string answer = BrowserGet(port, "http://127.0.0.1/");
        EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
        EXPECT_EQ(relay.Stop(), 0) << relay.process().Stderr();
    }
    std::vector<ProxyRecord> saved;
    EXPECT_EQ(ReadListFile(dataFolder + "/PROXY.DAT", saved), ProxyFileStatus::Ok);

    // With a proxy in the list, a browser's request goes through tinyproxy to a page on loopback.
    HttpServer origin("127.0.0.1",
                      [](const HttpRequest&) { return HttpServer::Response("through the relay"); });
    Tinyproxy upstream;
    WriteListFile(dataFolder + "/PROXY.DAT", {UsableProxy("127.0.0.1", upstream.port())});
    {
        InstalledRelay relay(home, port);
        ASSERT_TRUE(relay.process().WaitForOutput("Accepting browser connections", 20s))
            << relay.process().Stderr();
        EXPECT_EQ(relay.process().Stdout().find("No proxies in the list yet"), std::string::npos);
        const std::string answer = BrowserGet(port, origin.Url("page"));
        EXPECT_NE(answer.substr(0, answer.find("\r\n")).find(" 200"), std::string::npos)
            << answer << upstream.Log();
        EXPECT_NE(answer.find("through the relay"), std::string::npos) << answer;
        EXPECT_EQ(relay.Stop(), 0) << relay.process().Stderr();
    }

    const Outcome removed = RunDpkg({"dpkg", "-r", kPackage});
    ASSERT_TRUE(removed.Succeeded()) << removed.out << removed.err;
    EXPECT_EQ(PackageState(), "not-installed");
    for (const std::string& path : paths) {
        if (there.count(path) == 0) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " is left after dpkg -r";
        }
    }
    std::printf("[ package  ] installed, ran and removed in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

TEST(PackageTest, BuildsInstallsRunsAndRemovesCleanly) {
    if (!CanInstall()) {
        GTEST_SKIP() << "installing a package needs root: run the suite as root, or where sudo asks "
                        "for no password, to test the package";
    }
    for (const char* tool : {"dpkg", "dpkg-deb", "dpkg-shlibdeps", "tinyproxy"}) {
        if (!OnPath(tool)) {
            GTEST_SKIP() << tool << " is missing (scripts/quillon.sh installs it)";
        }
    }
    if (PackageState() != "not-installed" && !fs::exists(MarkerPath())) {
        GTEST_SKIP() << "Quillon's package is installed on this machine (" << PackageState()
                     << "); the test will not replace it";
    }
    if (DpkgBusy()) {
        GTEST_SKIP() << "dpkg is busy: another package manager holds its lock";
    }

    TempDir work;
    const auto started = std::chrono::steady_clock::now();
    const Outcome made = RunTool({CPACK_COMMAND, "-G", "DEB", "--config", CPACK_CONFIG, "-B", work.path()});
    ASSERT_TRUE(made.Succeeded()) << made.out << made.err;
    const std::string deb = work.File(std::string(kPackage) + "_" QUILLON_DEBIAN_VERSION "_amd64.deb");
    ASSERT_TRUE(fs::exists(deb)) << made.out;
    std::printf("[ package  ] made in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    const Outcome control = RunTool({"dpkg-deb", "--field", deb, "Version", "Depends"}, 30s);
    EXPECT_NE(control.out.find("Version: " QUILLON_DEBIAN_VERSION "\n"), std::string::npos) << control.out;
    // dpkg-shlibdeps found what tessel links.
    for (const char* library : {"libc6", "libqt6core6", "libqt6widgets6", "libstdc++6"}) {
        EXPECT_NE(control.out.find(library), std::string::npos) << library << " in " << control.out;
    }
    const std::vector<std::string> paths = PackagePaths(deb);
    const std::set<std::string> listed(paths.begin(), paths.end());
    std::vector<std::string> expected = {"/usr/bin/tessel",
                                         "/usr/lib/quillon/uninstall",
                                         "/usr/share/applications/quillon.desktop",
                                         "/usr/share/quillon/quillon-home.html",
                                         "/usr/share/man/man1/tessel.1.gz",
                                         "/usr/share/doc/quillon/copyright",
                                         "/usr/share/doc/quillon/changelog.gz"};
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        expected.push_back("/usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                           "/apps/quillon.png");
    }
    for (const std::string& path : expected) {
        EXPECT_EQ(listed.count(path), 1u) << path;
    }

    if (OnPath("lintian")) {
        const Outcome lint = RunTool({"lintian", "--fail-on", "error", "--allow-root", deb});
        EXPECT_TRUE(lint.Succeeded()) << lint.out << lint.err;
    }

    // Files of the package that are on the machine already belong to someone else: dpkg would
    // replace them, and its removal take them away.
    for (const std::string& path : paths) {
        if (fs::exists(fs::symlink_status(path)) && !fs::is_directory(fs::symlink_status(path))) {
            GTEST_SKIP() << path << " is on this machine already; the test will not replace it";
        }
    }
    InstallRunAndRemove(deb, paths);
}

// Run by CTest after the test above whatever became of it: a test killed between dpkg -i and
// dpkg -r leaves a marker, and the package goes here.
TEST(PackageCleanup, RemovesThePackageThatATestLeftInstalled) {
    if (!CanInstall()) {
        GTEST_SKIP() << "nothing to clean: the package test runs only where it can install";
    }
    RemoveIfLeftInstalled();
    EXPECT_FALSE(fs::exists(MarkerPath()));
}

}  // namespace
