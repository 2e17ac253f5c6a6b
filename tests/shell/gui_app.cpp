// The QApplication of the shell's tests.
#include "gui_app.h"

#include <QApplication>

QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "tessel-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: as a static object it would go after Qt's own statics (the input device
    // list that Qt Test's mouse events fill), and its destructor would then crash at exit.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}
