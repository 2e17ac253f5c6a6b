// The QApplication of the shell's tests.
#include "gui_app.h"

#include <QApplication>

QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "tessel-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals (the input device list) go before a static application
    // would at exit, and its destructor would then reach into them.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}
