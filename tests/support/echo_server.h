// A stream server for relay tests on loopback: sends back every byte it receives on each
// connection until the peer closes. The relay copies bytes unparsed, so it can stand in for an
// upstream proxy wherever a test only needs bytes to flow.
#pragma once

#include <atomic>

#include "support/http_server.h"

class EchoServer {
public:
    explicit EchoServer(const char* address = "127.0.0.1");

    int port() const { return server_.port(); }
    int Accepted() const { return server_.Accepted(); }
    // Connections accepted and not yet closed by their peer.
    int Open() const { return server_.Accepted() - closed_; }

private:
    void Serve(net::Socket& connection, const std::atomic<bool>& stopping);

    std::atomic<int> closed_{0};  // before server_: its connections count here
    ScriptedServer server_;
};
