// Ports and the relay's listener, for the tests of the dialog that moves it.
#include "relay_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "net/socket.h"
#include "relay/listener.h"
#include "relay/relay_session.h"
#include "support/net_helpers.h"

int FreeAcceptedPort() {
    static std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> ports(10000, 15999);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = ports(generator);
        net::Socket probe = net::CreateTcpSocket();
        if (probe && net::Bind(probe, 0 /* every address */, port)) {
            return port;
        }
    }
    ADD_FAILURE() << "no free port between 10000 and 15999";
    return 0;
}

bool ListenerAccepts(const char* address, int port) {
    std::atomic<bool> accepted{false};
    std::thread server([&] {
        RelaySession session;
        accepted = WaitForBrowser(session);
    });
    const bool reached = WaitForPort(address, port, std::chrono::seconds(5));
    if (!reached) {
        CloseListener();  // ends the wait
    }
    server.join();
    return reached && accepted;
}
