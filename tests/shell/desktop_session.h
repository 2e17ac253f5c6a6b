// A desktop of the test program's own for the tray tests: a virtual X display (Xvfb), a private
// D-Bus session bus and, where asked, an XEmbed tray (trayer). Its SetUp points QT_QPA_PLATFORM,
// DISPLAY and DBUS_SESSION_BUS_ADDRESS at them, so the program's QApplication must come later;
// its TearDown ends them, so the QApplication must be gone by then. Registered as a gtest
// environment at static initialisation, it comes before GuiApp()'s and goes after it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/child_process.h"

class DesktopSession : public testing::Environment {
public:
    explicit DesktopSession(bool xembedTray) : xembedTray_(xembedTray) {}

    void SetUp() override;
    void TearDown() override;

    const std::string& display() const { return display_; }

private:
    bool xembedTray_;
    std::string display_;
    std::unique_ptr<ChildProcess> xserver_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> tray_;
};
