// The test programs' main: every test program gets a settings store of its own in a temporary
// XDG_CONFIG_HOME, and a send to a closed connection is an error, not a signal. GSettings, too,
// keeps its values in that folder (its keyfile back end), so that no test, nor any tessel that a
// test starts, ever changes the desktop settings of whoever runs the tests.
#include <gtest/gtest.h>

#include <QSettings>
#include <cstdlib>

#include "net/network_error.h"
#include "net/socket.h"
#include "state/user_messages.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    TempDir configHome;
    setenv("XDG_CONFIG_HOME", configHome.path().c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // QSettings remembers the folder it saw first; point it at this one explicitly.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(configHome.path()));
    net::IgnoreBrokenPipes();
    // As the program does before anything runs.
    SetErrorReport(ReportNetworkError);
    return RUN_ALL_TESTS();
}
