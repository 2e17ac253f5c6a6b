// The background re-check: every RecheckMinutes it tests, a few at a time, the proxies marked
// working that carried no connection since its last round and the proxies that live health
// demoted, once their back-off has run out, with the proxy test and the verdicts of a check of all
// proxies. It never holds the list lock across a network wait and never runs beside a check of
// all proxies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Tests running at once: the re-check works in the background, beside the browser's traffic.
inline constexpr int32_t kRecheckTestsAtOnce = 4;

// The milliseconds between two rounds for `minutes`, spread by up to 10 % either way so that
// rounds do not fall in step with anything else: `random` (0 to 32767) 0 gives 0.9 times the
// interval, 32767 1.1 times.
uint32_t RecheckIntervalMs(int32_t minutes, int32_t random);

// When rounds are due: a state machine over the millisecond clock, which the background thread
// asks what to do and tells when a round ended.
class RecheckSchedule {
public:
    enum class Step {
        Off,    // RecheckMinutes is 0: no round; ask again after waitMs
        Wait,   // the next round is due in waitMs
        Round,  // run a round now and tell RoundEnded when it ends
        Skip,   // a round was due while a check of all proxies runs: it is skipped
    };
    struct Decision {
        Step step;
        uint32_t waitMs;
    };

    // What to do at `nowMs` with `minutes` between rounds (0: off) while a check of all proxies
    // runs or not. The first round is due one interval after the first call with minutes on; a
    // change of minutes moves the next round to that many minutes after the last one. `random`
    // (0 to 32767) is drawn whenever a new interval is set.
    Decision Poll(uint32_t nowMs, int32_t minutes, bool checkAllRunning,
                  const std::function<int32_t()>& random);

    // The round that Poll asked for ended at `nowMs`: the next is due one interval later.
    void RoundEnded(uint32_t nowMs, const std::function<int32_t()>& random);

private:
    void Arm(uint32_t fromMs, int32_t minutes, const std::function<int32_t()>& random);

    bool armed_ = false;
    int32_t minutes_ = 0;
    uint32_t lastMs_ = 0;  // when the interval running now began
    uint32_t dueMs_ = 0;
};

// The longest Wait or Off before the background thread looks at the clock, the settings and
// quitFlag again.
inline constexpr uint32_t kRecheckLookMs = 1000;

struct RecheckOutcome {
    bool skipped = false;  // a check of all proxies ran, another round ran, the program quits, or
                           // the test could not be set up (offline, the connect-back port taken)
    int32_t tested = 0;    // tests whose verdicts reached their records
    int32_t working = 0;   // of those, the ones found working
};

// One round now, in the calling thread: picks the proxies to test, runs their tests
// kRecheckTestsAtOnce at a time on threads of their own and writes each verdict back into the
// record that still has that host and port, as a check of all proxies does; a working verdict
// brings a demoted proxy back, a failure counts in its live health. Stops starting tests, and
// drops verdicts, once a check of all proxies begins or the program quits. Sorts the list when a
// verdict changed.
RecheckOutcome RunRecheckRound();

// Has the next round of the background re-check also test these proxies ("host:port" each):
// records new to the list, which a round would not pick as they have never been tested.
void RecheckAlso(const std::vector<std::string>& endpoints);

// Tests these proxies ("host:port" each) now, in the calling thread, as a round tests its own
// (after a round that runs): the check of just the new records when the re-check is off.
RecheckOutcome TestProxiesNow(const std::vector<std::string>& endpoints);

// Starts the background re-check on a thread of its own unless it runs already; it runs rounds as
// RecheckSchedule says, with the injectable clock, until quitFlag is set. `random` gives the
// numbers that spread the rounds (0 to 32767). False when no thread could be started.
bool StartBackgroundRecheck(int32_t (*random)());

// Has the background re-check look at the clock and the settings now rather than within
// kRecheckLookMs (tests that move their clock, the options sheet after a change).
void WakeBackgroundRecheck();

// Whether the background re-check runs; once quitFlag is set it ends within kRecheckLookMs, or
// when the round it runs ends.
bool BackgroundRecheckRunning();

// How many times the background re-check has asked its schedule, and how many rounds it has begun
// and skipped, since the program started (tests that move their clock know from these when the
// thread has seen it).
uint64_t RecheckLooks();
uint64_t RecheckRoundsBegun();
uint64_t RecheckRoundsSkipped();
