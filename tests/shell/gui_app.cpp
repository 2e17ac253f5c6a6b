// The QApplication of the shell's tests.
#include "gui_app.h"

#include <QApplication>

QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "tessel-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit it would go after Qt's own globals (the input devices that Qt
    // Test's mouse events register) and crash in their destructors.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}
