// The list page's single tests behind their wait boxes: the proxy test of "Add...", "Edit...",
// "Test anonymity" and "Force to be valid", and the URL-block test of "Test URL...". Each starts
// 100 ms after its box shows and runs on a worker thread; the list lock is free meanwhile.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "listing/single_test.h"
#include "shell/url_test_run.h"

class QWidget;

inline constexpr int kTestStartDelayMs = 100;
inline constexpr const char* kTestingUrlText = "Testing if URL is blocked.\nPlease, stand by...";

// What a test behind its wait box came to. The box has a Cancel button (Escape and closing it do
// the same): a cancelled test runs on to its own end on the worker, but its result is dropped and
// the record keeps what it had.
template <typename Outcome>
struct BoxedTest {
    std::optional<Outcome> outcome;  // nothing when the test did not end in the box
    bool cancelled = false;          // the user gave up on it while it ran: nothing to say
};

// Tests record `index` under the box "Testing proxy server: <host>\nPlease, stand by..." (the
// host as stored): ForceValidAt when `forceValid` (which puts the test mode back afterwards),
// else TestProxyAt. No outcome when the test did not run (Escape before it started, or the
// program is closing) or was cancelled.
BoxedTest<SingleTestOutcome> RunProxyTest(QWidget* parent, int32_t index, bool forceValid);

// TestUrlAt under the box "Testing if URL is blocked.\nPlease, stand by...". No outcome when the
// test did not run or was cancelled.
BoxedTest<UrlTestOutcome> RunUrlTest(QWidget* parent, int32_t index, const std::string& url, int n);
