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

// The box's first line shows the record's host as stored.
inline constexpr int kTestStartDelayMs = 100;
inline constexpr const char* kTestingUrlText = "Testing if URL is blocked.\nPlease, stand by...";

// Tests record `index` under the box "Testing proxy server: <host>\nPlease, stand by...":
// ForceValidAt when `forceValid` (which puts the test mode back afterwards), else TestProxyAt.
// Nothing when the test did not run (Escape before it started, or the program is closing).
std::optional<SingleTestOutcome> RunProxyTest(QWidget* parent, int32_t index, bool forceValid);

// TestUrlAt under the box "Testing if URL is blocked.\nPlease, stand by...". Nothing when the test
// did not run.
std::optional<UrlTestOutcome> RunUrlTest(QWidget* parent, int32_t index, const std::string& url, int n);
