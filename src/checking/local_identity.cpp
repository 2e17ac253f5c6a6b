// Discovery of the local host name and address, and of the address the anonymity page sees.
#include "checking/local_identity.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "checking/url_block.h"
#include "checking/verdict.h"
#include "net/local_route.h"
#include "net/socket.h"
#include "state/flags.h"

SharedText localHostName;
SharedText localIpText;
SharedText pageSeenIpText;

namespace {

// A well-known address on the Internet: no local route covers it, so the lookup lands on the
// default route.
constexpr const char* kDefaultRouteProbe = "8.8.8.8";

std::atomic<uint32_t> routeProbe{0};

std::string Cut(std::string text, std::size_t most) {
    if (text.size() > most) {
        text.resize(most);
    }
    return text;
}

// The address of the interface that carries the default route. A desktop's host name usually
// resolves to a loopback address (127.0.1.1 on Debian), which no page or proxy ever shows; the
// route's address is the one a proxy on the network sees. A loopback answer means that the route
// never leaves this machine, so it is no answer.
bool DefaultRouteAddress(uint32_t* address) {
    uint32_t towards = routeProbe.load();
    if (towards == 0) {
        towards = net::ParseAddress(kDefaultRouteProbe);
    }
    uint32_t source = 0;
    if (!net::RouteSource(towards, &source)) {
        return false;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&source);
    if (source == 0 || bytes[0] == 127) {
        return false;
    }
    *address = source;
    return true;
}

// One look at the identity: true once both texts are known.
bool LookOnce() {
    std::string hostName = OverrideHost ? OverrideLocalHost.Get() : net::LocalHostName();
    hostName = Cut(std::move(hostName), kLocalHostNameMax);
    localHostName.Set(hostName);
    if (OverrideIP) {
        localIpText.Set(Cut(OverrideLocalIP.Get(), kLocalIpTextMax));
        return true;
    }
    uint32_t address = 0;
    if (DefaultRouteAddress(&address) || net::ResolveHost(hostName, &address)) {
        localIpText.Set(Cut(net::DottedAddress(address), kLocalIpTextMax));
        return true;
    }
    return false;
}

bool Stopped(const std::atomic<bool>* stop) {
    return quitFlag || (stop != nullptr && stop->load());
}

// Looks until the identity is known, `stop` or quitFlag is set, or `end` (when given) has come.
bool Discover(const std::atomic<bool>* stop, std::optional<std::chrono::steady_clock::time_point> end) {
    for (;;) {
        if (LookOnce()) {
            return true;
        }
        // Offline: ask again until the name resolves, but let a quitting program, a user who
        // gave up or the end of the wait go at once.
        for (int waited = 0; waited < kIdentityRetryMs; waited += 10) {
            if (Stopped(stop) || (end && std::chrono::steady_clock::now() >= *end)) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

bool DiscoverLocalIdentity(const std::atomic<bool>* stop) {
    // Real time, as the connect of a test counts it.
    const int64_t seconds = std::clamp<int64_t>(TimeOut.load(), 0, 24 * 3600);
    return Discover(stop, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
}

bool WaitUntilOnline() {
    return Discover(nullptr, std::nullopt);
}

void SetRouteProbeAddress(uint32_t address) {
    routeProbe.store(address);
}

void LearnPageSeenAddress() {
    const std::string url = AnonTextURL.Get();
    const std::string reply = FetchDirect(url, kFetchMaxBytes);
    pageSeenIpText.Set(AddressSeenByPage(reply, BuildDirectRequest(ParseHttpUrl(url))));
}

std::string AddressSeenByPage(std::string_view reply, std::string_view request) {
    for (std::string_view address : AddressesIn(StripHttpHeader(reply))) {
        if (!ContainsAddress(request, address)) {
            return std::string(address);
        }
    }
    return {};
}
