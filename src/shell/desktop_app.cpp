// The desktop front end.
#include "shell/desktop_app.h"

#include <QApplication>

#include "app/lifecycle.h"

int RunDesktop(int argc, char** argv, const CommandLine& line) {
    PrepareRun(line.port);
    QApplication application(argc, argv);
    if (!StartServerThread()) {
        return 1;
    }
    application.exec();
    return EndRun() == ShutdownSave::Failed ? 1 : 0;
}
