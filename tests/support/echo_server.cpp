// The echo server.
#include "support/echo_server.h"

namespace {

// Polls in short steps so that the loop notices when it must stop.
bool Readable(const net::Socket& socket) {
    const net::Socket* sockets[1] = {&socket};
    bool ready[1] = {false};
    return net::WaitReadable(sockets, ready, 1, 50) > 0;
}

}  // namespace

EchoServer::EchoServer(const char* address)
    : server_(address, [this](net::Socket& connection, const std::atomic<bool>& stopping) {
          Serve(connection, stopping);
      }) {}

void EchoServer::Serve(net::Socket& connection, const std::atomic<bool>& stopping) {
    char buffer[65536];
    while (!stopping) {
        if (!Readable(connection)) {
            continue;
        }
        ssize_t got = net::Receive(connection, buffer, sizeof buffer);
        if (got <= 0 || !net::SendAll(connection, buffer, static_cast<std::size_t>(got))) {
            break;
        }
    }
    ++closed_;
}
