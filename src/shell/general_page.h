// The options dialog's "General options" page: the relay's port, the limits of the proxy
// checks, which proxies carry connections, how anonymity is tested, and the program's place on the
// desktop (start at login, the desktop's proxy, notifications).
#pragma once

#include <QWidget>
#include <optional>

#include "shell/field_checks.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;

class GeneralPage : public QWidget {
public:
    // Filled from the settings as they are now.
    explicit GeneralPage(QWidget* parent = nullptr);

    // The fields' own checks in tab order: the first refusal, or nothing.
    std::optional<Refusal> CheckFields() const;

    // Once CheckFields passed: refuses a URL that does not begin with "http://" (in any case) and
    // a port equal to the connect-back port.
    std::optional<Refusal> CheckAcrossFields() const;

    // The relay's port as typed, once CheckFields passed.
    int Port() const;

    // Once both checks passed: sets the settings and writes the general group, with `port` as
    // PortNo: the port typed, or the old one when the relay could not move to it. The connect-back
    // port as typed may then equal the old port; it keeps its own old value then, and true says so.
    // Then the desktop: the autostart entry written or removed as its box says, and the desktop's
    // proxy switched as its box says (re-pointed at a new PortNo while it stays on). What goes
    // wrong there is shown in a box; it refuses nothing.
    bool Apply(int port);

private:
    QLineEdit* port_;
    QLineEdit* maxThreads_;
    QLineEdit* timeOut_;
    QCheckBox* startupCheck_;
    QCheckBox* startMinimized_;
    QCheckBox* autoSort_;
    QCheckBox* autoUpdate_;
    QButtonGroup* connectSelection_;
    QButtonGroup* connectOrder_;
    QButtonGroup* anonymityTestVia_;
    QLineEdit* url_;
    QLineEdit* signature_;
    QLineEdit* anonPort_;
    QCheckBox* autostart_;
    QCheckBox* desktopProxy_;
    QCheckBox* notifications_;
};
