// Whether the desktop window can be shown: a display server that answers, or a Qt platform that
// needs none. Asked before any Qt GUI object exists, since Qt ends the process when its platform
// cannot be opened.
#pragma once

bool DisplayAvailable();
