// A real upstream proxy for tests: tinyproxy from the distribution, started on a free loopback
// port with a configuration file of its own, stopped with SIGTERM.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

struct TinyproxyOptions {
    std::string listen = "127.0.0.1";  // address it accepts on
    std::string bind;                  // address its outgoing connections come from (empty: any)
    int port = 0;                      // the port it listens on; 0: a free one
    bool disableVia = true;            // no Via header naming this machine
    bool xTinyproxy = false;           // X-Tinyproxy header with the client's address
    std::string basicAuth;             // "user password": every request must carry them (BasicAuth)
    std::vector<std::string> extraLines;
};

class Tinyproxy {
public:
    explicit Tinyproxy(TinyproxyOptions options = {});
    ~Tinyproxy();

    int port() const { return port_; }
    const std::string& address() const { return options_.listen; }
    // Its log so far (tinyproxy writes it to standard error in the foreground).
    std::string Log() const;

private:
    TinyproxyOptions options_;
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};
