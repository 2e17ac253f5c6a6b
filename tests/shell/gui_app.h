// The QApplication that the shell's tests drive their widgets with (offscreen platform, set by
// the test runner's environment). Made on first use and kept for the whole test program.
#pragma once

class QApplication;

QApplication& GuiApp();
