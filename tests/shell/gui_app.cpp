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

// Fontconfig, under Qt's font database, keeps allocations that it never frees and that nothing
// points to at exit; the ASan build's leak check would blame every widget test for them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
