// A desktop of the test program's own for the tray tests.
#include "desktop_session.h"

#include <signal.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// The first line a child prints once it is ready (each of these prints one and then keeps
// running), or "" when it printed none in time.
std::string FirstLine(ChildProcess& child) {
    if (!child.WaitForOutput("\n", 20s)) {
        return "";
    }
    const std::string out = child.Stdout();
    return out.substr(0, out.find('\n'));
}

// Asked to end rather than killed: Xvfb and dbus-daemon then take their sockets and lock files
// with them.
void End(std::unique_ptr<ChildProcess>& child) {
    if (child) {
        child->Signal(SIGTERM);
        child->WaitForExit(10s);
        child.reset();
    }
}

}  // namespace

void DesktopSession::SetUp() {
    // -displayfd: the server takes the first free display and prints its number once it accepts
    // clients, so parallel test programs never meet on one display.
    xserver_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}});
    const std::string number = FirstLine(*xserver_);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << xserver_->Stderr();
    display_ = ":" + number;

    bus_ = std::make_unique<ChildProcess>(
        ChildProcess::Options{{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}});
    const std::string address = FirstLine(*bus_);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start: " << bus_->Stderr();

    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    if (xembedTray_) {
        tray_ = std::make_unique<ChildProcess>(
            ChildProcess::Options{{"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                   "request", "--height", "24", "--SetDockType", "true"}});
    }
}

void DesktopSession::TearDown() {
    End(tray_);
    End(bus_);
    End(xserver_);
}
