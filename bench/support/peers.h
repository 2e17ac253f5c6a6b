// The relays under test, started by the benchmarks as child processes on free loopback ports:
// tessel --headless in a folder of its own with a proxy list that names the benchmark's upstreams,
// HAProxy in TCP mode with the load server as its one backend, and tinyproxy as a working upstream.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What a tessel under test is started with: the proxies of its PROXY.DAT (all responding,
// enabled and anonymous, in this order) and lines added to the [Options] section of its settings.
struct TesselSetup {
    struct Upstream {
        std::string ip;  // dotted, on loopback
        int port = 0;
        int32_t pingMs = 1;  // as a check left it
    };
    std::vector<Upstream> proxies;
    std::string options;  // "Key=value\n" lines
    // That many enabled proxies that do not respond are listed before `proxies`, none of which can
    // be chosen; the list is then kept as it is (AutoSort off), as the user would see it unsorted.
    int deadBefore = 0;
    std::string kinds;  // PROXY.KINDS's text, when not empty (the kinds and credentials of `proxies`)
};

class Peer {
public:
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer();  // SIGTERM, then SIGKILL if it does not end

    // With one proxy, the load server on 127.0.0.1:`serverPort` (after `deadBefore` dead ones),
    // and stock settings.
    static Peer Tessel(const std::string& program, int serverPort, int deadBefore = 0);
    static Peer Tessel(const std::string& program, const TesselSetup& setup);
    // `descriptors`: the limit of open descriptors it inherits.
    static Peer HAProxy(const std::string& program, int serverPort, long descriptors);
    // An HTTP proxy on 127.0.0.1 with stock settings, which takes CONNECT to any port, and
    // `extra` lines of configuration after them.
    static Peer Tinyproxy(const std::string& program, const std::string& extra = "");
    // A SOCKS5 server on 127.0.0.1 (microsocks) with `arguments` added (-u user -P password).
    static Peer Microsocks(const std::string& program, const std::vector<std::string>& arguments = {});

    // SIGTERM, then the wait for its end (SIGKILL after 10 s); its folder stays until the Peer
    // goes, so that what it saved can be read. True when it ended by itself.
    bool Stop();

    Peer(Peer&& other) noexcept;
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    const std::string& problem() const { return problem_; }
    // The folder it runs in, its programDir: PROXY.DAT, the connection log, out and err.
    const std::string& folder() const { return folder_; }

private:
    Peer() = default;

    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string problem_;
};

// A port on 127.0.0.1 that nothing listens on now.
int FreePort();

}  // namespace bench
