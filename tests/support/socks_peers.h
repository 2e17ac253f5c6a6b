// SOCKS servers for tests, each a real program on loopback: danted (SOCKS4, SOCKS4a and SOCKS5,
// with RFC 1929 authentication against a system user) and microsocks (SOCKS5). Each starts on a
// free port and is stopped with the object.
#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

struct SocksPeerOptions {
    std::string listen = "127.0.0.1";
    std::string bind = "127.0.0.1";  // the address its connections to targets come from
    // With a user name, the server asks for it and its password (RFC 1929); danted checks them
    // against the system's users (see SystemUser).
    std::string user;
    std::string password;
};

class SocksPeer {
public:
    enum class Program { Danted, Microsocks };
    SocksPeer(Program program, SocksPeerOptions options);
    ~SocksPeer();
    SocksPeer(const SocksPeer&) = delete;
    SocksPeer& operator=(const SocksPeer&) = delete;

    // Empty when it runs; else why it does not, for a skip.
    const std::string& problem() const { return problem_; }
    int port() const { return port_; }
    const std::string& address() const { return options_.listen; }
    std::string Log() const;

private:
    SocksPeerOptions options_;
    TempDir dir_;
    int port_ = 0;
    std::string problem_;
    std::unique_ptr<ChildProcess> process_;
};

// A system user of the test's own, with a password, for danted's username method: made with
// useradd (which takes root) and removed with the object. Its name holds the process id, so that
// runs side by side do not share one.
class SystemUser {
public:
    explicit SystemUser(std::string password);
    ~SystemUser();
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    const std::string& problem() const { return problem_; }

private:
    std::string name_;
    std::string password_;
    std::string problem_;
    bool made_ = false;
};
