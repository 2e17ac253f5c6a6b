// The options dialog's "General options" page: the relay's port, the limits of the proxy
// checks, which proxies carry connections and how anonymity is tested.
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
    // a port equal to the connect-back port; otherwise sets the settings and writes the general
    // group. `portChanged` is set when PortNo took a new value; the caller re-opens the listener.
    std::optional<Refusal> Apply(bool& portChanged);

private:
    QLineEdit* port_;
    QLineEdit* maxThreads_;
    QLineEdit* timeOut_;
    QCheckBox* startupCheck_;
    QCheckBox* startMinimized_;
    QCheckBox* autoSort_;
    QButtonGroup* connectSelection_;
    QButtonGroup* connectOrder_;
    QButtonGroup* anonymityTestVia_;
    QLineEdit* url_;
    QLineEdit* signature_;
    QLineEdit* anonPort_;
};
