// The proxy tester: one test of a record (does the proxy answer, how fast does it connect, does it
// hide the local identity), the single test of the list page, and, through check_all.h, the
// check-all batch.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "checking/check_all.h"
#include "checking/test_failure.h"
#include "state/proxy_record.h"

// pingMs of a record whose proxy did not connect.
inline constexpr int32_t kNoAnswerMs = 99999;
// Ports below this are never tested (they are no proxy's).
inline constexpr int32_t kLowestTestedPort = 10;
// The reply buffer: at most 16383 bytes are filled so that a terminating zero always fits, and
// reading stops once 16374 are held.
inline constexpr int kReplyBufferBytes = 16384;
inline constexpr int kReplyEnoughBytes = 16374;
// How often a connect-back test looks for its capture.
inline constexpr int kConnectBackPollMs = 50;

inline constexpr const char* kUnknownModeText = "Unknown anonymity test code, see options...";

// Resolves `host` and sets `ipText` to the first address's dotted text (or to the host text when
// it does not resolve), then `address` from `ipText` (all ones when it is not an address).
void RefreshAddress(ProxyRecord& record);

// Whether the refreshed record can be tested at all: a usable address and a port of at least 10.
bool TestableEndpoint(const ProxyRecord& record);

// One test by AnonymityTestVia: sets responding, anonymous, pingMs, ipText and address, then
// `tested`. It leaves `inUse` alone: that counts the relay's connections, which a test must
// neither add to nor undo. Returns why the proxy does not work (None when it does).
TestFailure TestProxy(ProxyRecord& record);
// The same in the test mode `mode`, read once by a caller whose tests must all be of one mode
// (the background re-check: a single "Force to be valid" sets the setting for a moment).
TestFailure TestProxy(ProxyRecord& record, int32_t mode);

// Sends `request` to the proxy and reads the reply until the proxy closes or enough is held;
// the proxy responds when the reply contains `signature`, and is anonymous when it also shows no
// local identity, nor `seenAddress` (the address the page saw a direct request come from, when
// known). A reply still open at the deadline gives no verdict. Returns why it did not respond.
TestFailure FetchAndCheck(ProxyRecord& record, const std::string& request, const std::string& signature,
                          const std::string& seenAddress = {});

// Asks the proxy to fetch a page from this machine's connect-back listener and waits for the
// capture filed under the proxy's own address. Returns why it did not respond.
TestFailure ConnectBackCheck(ProxyRecord& record);

// The list page's test of one record, in the calling thread. It takes no lock: a caller that
// tests a copy of a list record need not hold the list lock while the test runs. In
// the echo-page mode it first learns the address the page sees, as a batch does. Returns why the
// proxy does not work (None when it does; NotTested, with the record untouched, when the local
// identity could not be found within TimeOut seconds (offline), `stop` was set while it was
// looked for, the program quits first or the connect-back listener could not start).
TestFailure TestSingleProxy(ProxyRecord& record, const std::atomic<bool>* stop = nullptr);
