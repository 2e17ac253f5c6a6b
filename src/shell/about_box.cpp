// The About box.
#include "shell/about_box.h"

void RunAboutBox(QWidget*) {}
