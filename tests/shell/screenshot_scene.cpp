// The scene that scripts/screenshots.sh photographs: a PROXY.DAT with proxies of every status in
// a folder, upstream proxies on loopback aliases that trickle bytes back slowly, one that never
// answers (for the test wait box) and, once tessel listens, a few browser connections through
// it, so that its windows show live status lines.
// Runs until SIGTERM or SIGINT.
//
//   screenshot_scene FOLDER PORT
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "support/http_server.h"
#include "support/net_helpers.h"
#include "support/proxy_records.h"

namespace {

using namespace std::chrono_literals;

// An upstream proxy that reads the request and answers with a byte every quarter second.
std::unique_ptr<ScriptedServer> TricklingProxy(const char* address) {
    return std::make_unique<ScriptedServer>(
        address, [](net::Socket& connection, const std::atomic<bool>& stopping) {
            char request[4096];
            net::Receive(connection, request, sizeof request);
            SendText(connection, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
            while (!stopping && SendText(connection, ".")) {
                std::this_thread::sleep_for(250ms);
            }
        });
}

ProxyRecord Record(const std::string& host, int port, bool responding, bool anonymous, bool enabled,
                   int pingMs) {
    ProxyRecord record = MakeProxyRecord(host, port);
    record.responding = responding;
    record.anonymous = anonymous;
    record.enabled = enabled;
    record.pingMs = responding ? pingMs : 99999;
    if (host.find_first_not_of("0123456789.") == std::string::npos) {
        CopyField(record.ipText, host.c_str());
        record.address = Loopback(host.c_str());
    }
    return record;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: screenshot_scene FOLDER PORT\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int relayPort = std::atoi(argv[2]);
    net::IgnoreBrokenPipes();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::vector<std::unique_ptr<ScriptedServer>> upstreams;
    upstreams.push_back(TricklingProxy("127.0.0.2"));
    upstreams.push_back(TricklingProxy("127.0.0.3"));
    // A proxy that accepts and never answers: its test keeps the wait box up for TimeOut seconds.
    SilentServer silent("127.0.0.7");
    std::vector<ProxyRecord> records = {
        Record("127.0.0.2", upstreams[0]->port(), true, true, true, 41),
        Record("127.0.0.3", upstreams[1]->port(), true, true, true, 87),
        Record("127.0.0.4", 8080, true, false, true, 212),
        Record("127.0.0.5", 3128, false, false, true, 0),
        Record("proxy.lan", 8000, false, false, true, 0),
        Record("127.0.0.6", 80, true, true, false, 530),
        Record("127.0.0.7", silent.port(), false, false, true, 0),
    };
    WriteListFile(folder + "/PROXY.DAT", records);
    std::printf("scene ready\n");
    std::fflush(stdout);

    std::vector<net::Socket> browsers;
    if (WaitForPort("127.0.0.1", relayPort, 60s)) {
        const char* pages[] = {"/news", "/mail", "/weather", "/video"};
        for (const char* page : pages) {
            net::Socket browser = ConnectTo("127.0.0.1", relayPort);
            SendText(browser, std::string("GET http://example.lan") + page + " HTTP/1.0\r\n\r\n");
            browsers.push_back(std::move(browser));
        }
        std::printf("browsers connected\n");
        std::fflush(stdout);
    }
    int signal = 0;
    sigwait(&stop, &signal);
    std::_Exit(0);
}
