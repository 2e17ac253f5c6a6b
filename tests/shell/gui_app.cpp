// The QApplication of the shell's tests.
#include "gui_app.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace {

QApplication* application = nullptr;

// Ends the application once the last test is done, while Qt's own globals still exist: one
// destroyed among the static objects at exit goes after some of them (the input device list) and
// crashes in its destructor.
class ApplicationEnd : public testing::Environment {
public:
    void TearDown() override {
        delete application;
        application = nullptr;
    }
};

}  // namespace

QApplication& GuiApp() {
    if (application == nullptr) {
        static int argc = 1;
        static char name[] = "tessel-test";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        testing::AddGlobalTestEnvironment(new ApplicationEnd);
    }
    return *application;
}
