// The options dialog.
#include "shell/options_dialog.h"

void RunOptionsDialog(QWidget*) {}
