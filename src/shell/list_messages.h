// The list page's message boxes, all with the caption "Quillon": refusals (error icon, OK),
// confirmations (question icon, OK and Cancel), information, and the notice of a URL that could
// not be tested (exclamation icon). None is ever shown while the list lock is held.
#pragma once

#include <QString>

class QWidget;

void ShowRefusalBox(QWidget* parent, const QString& text);
// True when the user pressed OK.
bool Confirm(QWidget* parent, const QString& text);
void ShowInformation(QWidget* parent, const QString& text);
void ShowExclamation(QWidget* parent, const QString& text);
