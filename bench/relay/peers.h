// The relays under test, started by the benchmark as child processes on free loopback ports:
// tessel --headless with a proxy list that names the load server, and HAProxy in TCP mode with
// the load server as its one backend.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

class Peer {
public:
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer();  // SIGTERM, then SIGKILL if it does not end

    // `deadBefore`: that many enabled proxies that do not respond are listed before the load
    // server, none of which can be chosen; the list is then kept as it is (AutoSort off), as the
    // user would see it without a sort.
    static Peer Tessel(const std::string& program, int serverPort, int deadBefore = 0);
    // `descriptors`: the limit of open descriptors it inherits.
    static Peer HAProxy(const std::string& program, int serverPort, long descriptors);

    Peer(Peer&& other) noexcept;
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    const std::string& problem() const { return problem_; }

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
