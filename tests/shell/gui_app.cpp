// The QApplication of the shell's tests.
#include "gui_app.h"

#include <QApplication>

QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "tessel-test";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}
