// The options dialog: general options, the proxy servers list, advanced options.
#pragma once

class QWidget;

// Runs the options dialog modally over `owner`; OK stores the settings of the pages shown,
// Cancel stores nothing.
void RunOptionsDialog(QWidget* owner);
