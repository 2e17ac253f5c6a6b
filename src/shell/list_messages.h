// The list page's message boxes, all with the caption "Quillon": refusals (error icon, OK),
// confirmations (question icon, OK and Cancel), information, and the notice of a URL that could
// not be tested (exclamation icon); and the texts of the results that the page reports. None is
// ever shown while the list lock is held.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "checking/test_failure.h"

class QWidget;

void ShowRefusalBox(QWidget* parent, const QString& text);
// True when the user pressed OK.
bool Confirm(QWidget* parent, const QString& text);
void ShowInformation(QWidget* parent, const QString& text);
void ShowExclamation(QWidget* parent, const QString& text);

// What an import appended, said before kNeedCheckAllText: "3 proxies were added; 1 line was
// skipped.", a blank line, then the reminder.
QString ImportResultText(int64_t added, int64_t skipped);

// The verdict of "Test anonymity" on `host`:`port`: anonymous, working but not anonymous, or not
// working with the reason of `failure`.
QString AnonymityVerdictText(const std::string& host, int32_t port, bool responding, bool anonymous,
                             TestFailure failure);

// What an export that wrote no proxy into `path` says: the list has no working (anonymous) proxy.
QString NothingExportedText(const QString& path, bool anonymousOnly);
