// The relay's answer when no proxy can take a connection.
#include "relay/no_proxy.h"

#include "relay/error_pages.h"
#include "state/proxy_list.h"

namespace {

// The choices of "Connect via" on the General options page, by ConnectSelection.
const char* ConnectViaChoice(int32_t connectSelection) {
    // Any value other than 1 or 2, such as 0 or a hand-edited 7, gets the anonymous-only label.
    switch (connectSelection) {
        case 1:
            return "Non-anonymous proxies only";
        case 2:
            return "All responding proxy servers";
        default:
            return "Anonymous proxies only";
    }
}

// Picks the count's noun by number: 1 gives "1 proxy", while 0 and 3 give "0 proxies" and "3
// proxies".
std::string Proxies(int64_t n) {
    return std::to_string(n) + (n == 1 ? " proxy" : " proxies");
}

constexpr const char* kGetProxies =
    "Import a list of proxies (Options, Proxy servers list, Menu, Import proxy list..., or\n"
    "tessel --import FILE) or add one (tessel --add HOST:PORT), then check all proxies.\n";
constexpr const char* kFindWorking =
    "Check all proxies (Check all in Quillon's window, or tessel --check) to find the ones that\n"
    "work now, or import a fresh list of proxies.\n";

}  // namespace

ListStanding CurrentStanding(int32_t connectSelection) {
    ListStanding standing;
    // The lock lives until the return, so Records and Count are read and walked under the same
    // lock.
    ProxyReadLock lock;
    const ProxyRecord* records = ProxyList::Records();
    standing.listed = ProxyList::Count();
    for (int64_t i = 0; i < standing.listed; ++i) {
        const ProxyRecord& record = records[i];
        // Only working records are tested against ConnectSelection, so usable never exceeds
        // working, and working never exceeds listed.
        if (record.responding && record.enabled) {
            ++standing.working;
            standing.usable += IsEligible(record, connectSelection) ? 1 : 0;
        }
    }
    return standing;
}

NoProxyAnswer AnswerWithoutProxy(const ListStanding& standing, int32_t connectSelection, bool checkRunning) {
    NoProxyAnswer answer;
    std::string page = "Quillon cannot relay this request: ";
    // The empty list is checked first; a list with working but excluded proxies comes next;
    // anything else is reported as no proxy working.
    if (standing.listed == 0) {
        answer.line = "no proxies in the list: import a list or add a proxy";
        page += "the proxy list is empty.\n\n";
        page += kGetProxies;
    } else if (standing.working > 0 && standing.usable == 0) {
        // Example: listed 5, working 2, usable 0 gives the line "2 proxies work, none passes ..."
        // and the page "2 of the 5 proxies in the list work now ...".
        const std::string choice = ConnectViaChoice(connectSelection);
        answer.line = Proxies(standing.working) + (standing.working == 1 ? " works" : " work") +
                      ", none passes \"Connect via\": " + choice + " (Options, General)";
        page += std::to_string(standing.working) + " of the " + Proxies(standing.listed) +
                " in the list work now, but none of them passes the \"Connect via\" setting (" + choice +
                ").\n\nChange \"Connect via\" in Quillon's Options, General page, or check all proxies to "
                "find others that pass it.\n";
    } else {
        // With listed 1 this reads "the one proxy in the list does not work"; with listed 4 it
        // reads "none of the 4 proxies works".
        answer.line = (standing.listed == 1 ? std::string("the one proxy in the list does not work")
                                            : "none of the " + Proxies(standing.listed) + " works") +
                      ": check all proxies or import a list";
        page += standing.listed == 1
                    ? "the one proxy in the list does not work now.\n\n"
                    : "none of the " + Proxies(standing.listed) + " in the list works now.\n\n";
        page += kFindWorking;
    }
    // The note about a running check goes on the page only, never on the status line.
    if (checkRunning) {
        page += "\nA check of all proxies is running; when it ends, working proxies are used again.\n";
    }
    answer.response = HttpErrorResponse(503, "Service Unavailable", page);
    return answer;
}
