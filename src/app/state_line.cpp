// The state line.
#include "app/state_line.h"

#include "relay/listener.h"
#include "state/proxy_list.h"

// A record counts as anonymous only while it also responds, so anonymous never exceeds working.
ListCounts CountProxyList() {
    ListCounts counts;
    ProxyReadLock lock;
    counts.listed = ProxyList::Count();
    for (int32_t i = 0; i < counts.listed; ++i) {
        const ProxyRecord& record = ProxyList::At(i);
        if (record.responding != 0) {
            ++counts.working;
            // An anonymity verdict of a proxy that does not answer is of no use to a browser.
            if (record.anonymous != 0) {
                ++counts.anonymous;
            }
        }
    }
    return counts;
}

std::string StateLineText(const ListCounts& counts, int listeningPort, const std::string& listenerProblem) {
    // Only a count of exactly 1 takes the singular. For example, {1, 0, 0} with port -1 and no
    // problem gives "1 proxy listed, 0 working, 0 anonymous; relay stopped".
    std::string text = std::to_string(counts.listed) + (counts.listed == 1 ? " proxy" : " proxies") +
                       " listed, " + std::to_string(counts.working) + " working, " +
                       std::to_string(counts.anonymous) + " anonymous; ";
    // Any port from 0 up reads as listening; only a negative port reads as stopped.
    if (listeningPort >= 0) {
        return text + "relay listening on port " + std::to_string(listeningPort);
    }
    return text + (listenerProblem.empty() ? "relay stopped" : "relay stopped: " + listenerProblem);
}

std::string CurrentStateLine() {
    return StateLineText(CountProxyList(), ListeningPort(), ListenerProblem());
}
