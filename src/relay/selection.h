// The choice of the upstream proxy for a browser connection: where each ConnectOrder starts the
// scan, and the scan for the least busy eligible proxy.
#pragma once

#include <cstdint>

// The runtime's pseudo-random generator, never seeded, so that every start of the program gives
// the same sequence. Tests install a source of their own to set the sequence.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A number from 0 to 32767.
    virtual int32_t Next() = 0;
};

// Installs `source` for the whole process; nullptr restores the runtime's generator.
void SetRandomSource(RandomSource* source);
int32_t NextRandom();

// Index of the proxy chosen last and the start of the next "Next available server" scan; -1 after
// a scan by the server thread that found nothing. Starts at 0. The server thread and the relay
// threads that choose a further proxy or hold a browser share it: under the list lock only.
extern int32_t lastChosenIndex;

// Where a scan starts for `connectOrder`, not yet reduced modulo the list's count: 0 (random) a
// random number, 2 (next available) the record after `lastChosen`, any other value 0, the top of
// the list, where the fastest responding proxies are when the list is sorted.
int32_t StartIndex(int32_t connectOrder, int32_t lastChosen);

// The scan, with the list lock held and `start` in 0 .. count-1: from `start`, wrapping around
// once, the eligible record with the smallest inUse; among equal counts the first met wins, and
// the first idle one wins at once. A negative count found first counts as no candidate yet.
// Returns the chosen index, or -1 when nothing is eligible. Outside ProxyList::Lock, it looks at
// the eligible records only, through an index kept while the list's generation and
// ConnectSelection stay the same: records that cannot be chosen cost nothing.
int32_t SelectProxy(int32_t start);

// A proxy named beyond a lock, by its address and port.
struct ProxyEndpoint {
    uint32_t address = 0;  // network byte order
    int32_t port = 0;
};

// The same scan with the records of the `excludedCount` endpoints in `excluded` left out, as if
// they were not eligible.
int32_t SelectProxy(int32_t start, const ProxyEndpoint* excluded, int32_t excludedCount);

enum class ChoiceOutcome { Chosen, EmptyList, NothingEligible };

struct UpstreamChoice {
    ChoiceOutcome outcome = ChoiceOutcome::NothingEligible;
    uint32_t address = 0;  // of the chosen proxy, network byte order
    int32_t port = 0;
};

// One attempt to choose a proxy for a browser connection: under the list lock, the start index from
// ConnectOrder (kept in lastChosenIndex), then the scan, whose result goes to lastChosenIndex.
UpstreamChoice ChooseUpstream();

// A further proxy for a browser connection whose tries so far went to the `triedCount` proxies of
// `tried`: the same choice with those left out, so that no proxy is tried twice for one
// connection. Safe on any thread. A choice that finds nothing leaves lastChosenIndex as it was,
// since the list may well hold proxies for other connections.
UpstreamChoice ChooseAnotherUpstream(const ProxyEndpoint* tried, int32_t triedCount);
