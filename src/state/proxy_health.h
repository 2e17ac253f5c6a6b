// Live health of the proxies: what relayed connections and the background re-check found since a
// test last found each proxy working. Kept in memory beside the list, never in a record or in
// PROXY.DAT, and keyed by endpoint (address and port) as the relay names a proxy, so that it
// survives sorting and edits. A proxy without failures has no entry: a list of millions costs
// only what its failing proxies cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

// The rule, one proxy at a time: a small state machine that a table of cases tests.

// A demoted proxy is re-checked after 1, 2, 4, 8 and then every 16 rounds of the re-check: a
// proxy that stays dead costs ever less, and one that comes back is found within 16 intervals.
inline constexpr int32_t kMaxRecheckBackoff = 16;

struct ProxyHealth {
    int32_t failures = 0;    // in a row
    bool demoted = false;    // marked not responding by live health; the re-check owes it tests
    int32_t backoff = 0;     // rounds from one re-check of a demoted proxy to the next
    int32_t roundsLeft = 0;  // rounds to let pass before its next re-check
};

enum class HealthEvent {
    Failure,        // a relayed connection's try that the proxy failed
    Success,        // the proxy's first reply byte reached the browser
    RecheckFailed,  // the re-check tested it and it failed (its verdict says not responding)
    TestPassed,     // a test (any: check of all, single, re-check) found it working
    RoundBegun,     // a round of the re-check begins
};

enum class HealthStep {
    Keep,     // nothing more to do
    Demote,   // mark the proxy not responding
    Forget,   // the entry is no longer needed
    Recheck,  // test the proxy in this round
};

// Applies `event` to `health`. `demoteAfter` is DemoteAfterFailures: after that many failures in a
// row the proxy is demoted (0: never). A success resets the count; a demoted proxy stays demoted
// until a test finds it working. A failed re-check demotes (the verdict has already marked the
// proxy not responding) and doubles the back-off of one already demoted, up to
// kMaxRecheckBackoff rounds.
HealthStep ApplyHealthEvent(ProxyHealth& health, HealthEvent event, int32_t demoteAfter);

// The process-wide notes. Their lock is taken after the list lock, never before it.

// A try of a relayed connection that the proxy at `address`:`port` failed (no connect, no reply,
// a refused tunnel); `reason` is a few words for the tables ("refused", "closed without a reply").
// After DemoteAfterFailures in a row the first record of that endpoint is marked not responding,
// so that the selection skips it, and the demotion hook is told.
void NoteProxyFailure(uint32_t address, int32_t port, const std::string& reason);

// A try that the proxy served: the first byte of its reply reached the browser. Resets the count
// and tells the re-check that the proxy carried a connection since its last round.
void NoteProxySuccess(uint32_t address, int32_t port);

// A test's verdict was written into the record of this endpoint (its address as it was before the
// test wrote its own). A working verdict forgets the proxy's failures: a demoted proxy is back.
void NoteProxyTested(uint32_t address, int32_t port, bool working);

// The re-check tested the proxy and it failed for `reason`: one more failure, and the back-off.
void NoteRecheckFailure(uint32_t address, int32_t port, const std::string& reason);

// What the tables show of a proxy: failures 0 and no reason when none is noted.
struct HealthNote {
    ProxyHealth health;
    std::string reason;  // of the last failure
};
HealthNote ProxyHealthNote(uint32_t address, int32_t port);

// The endpoint as one number, as the notes and the re-check key it.
inline uint64_t EndpointKey(uint32_t address, int32_t port) {
    return static_cast<uint64_t>(address) << 32 | static_cast<uint32_t>(port);
}

// What a round of the re-check needs from the notes.
struct HealthRound {
    std::unordered_set<uint64_t> served;  // endpoints that carried a connection since the last round
    std::unordered_set<uint64_t> due;     // demoted endpoints whose back-off has run out
};
// Begins a round: forgets the notes of endpoints that no record has any more, moves every
// demoted proxy's back-off on by one round, and hands over the endpoints served and due. Takes the
// list lock to read.
HealthRound BeginHealthRound();

// Entries kept at most, and endpoints remembered as served between two rounds: a burst of
// failures over a huge list must not grow the notes without end. A full table makes room by
// dropping a proxy that is not demoted (its count starts again), or takes no new entry.
inline constexpr std::size_t kMaxHealthEntries = 65536;
inline constexpr std::size_t kMaxServedEndpoints = 65536;
std::size_t ProxyHealthEntries();

// Told of each demotion, outside every lock, on the thread of the failure that made it: the
// terminal front end prints a line. The core never speaks to a face but through such a hook.
struct ProxyDemotion {
    std::string host;  // of the record marked not responding
    int32_t port = 0;
    int32_t failures = 0;
    std::string reason;  // of the last failure
};
using DemotionHook = void (*)(const ProxyDemotion& demotion);
// nullptr: no one is told.
void SetDemotionHook(DemotionHook hook);

// Forgets every note (tests).
void ClearProxyHealth();
