// Discovery of the local host name and address.
#include "checking/local_identity.h"

#include <chrono>
#include <thread>

#include "net/socket.h"
#include "state/flags.h"

SharedText localHostName;
SharedText localIpText;

namespace {

std::string Cut(std::string text, std::size_t most) {
    if (text.size() > most) {
        text.resize(most);
    }
    return text;
}

}  // namespace

bool DiscoverLocalIdentity() {
    for (;;) {
        std::string hostName = OverrideHost ? OverrideLocalHost.Get() : net::LocalHostName();
        hostName = Cut(std::move(hostName), kLocalHostNameMax);
        localHostName.Set(hostName);
        if (OverrideIP) {
            localIpText.Set(Cut(OverrideLocalIP.Get(), kLocalIpTextMax));
            return true;
        }
        uint32_t address = 0;
        if (net::ResolveHost(hostName, &address)) {
            localIpText.Set(Cut(net::DottedAddress(address), kLocalIpTextMax));
            return true;
        }
        // Offline: ask again until the name resolves, but let a quitting program go at once.
        for (int waited = 0; waited < kIdentityRetryMs; waited += 10) {
            if (quitFlag) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}
