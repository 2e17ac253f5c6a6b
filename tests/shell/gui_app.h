// The QApplication that the shell's tests drive their widgets with (offscreen platform, set by
// the test runner's environment). Made on first use and kept until the last test is done.
#pragma once

class QApplication;

QApplication& GuiApp();
