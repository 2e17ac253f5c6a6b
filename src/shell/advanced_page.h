// The options dialog's "Advanced options" page: the connection log, the idle limit of relayed
// connections, the local identity that the anonymity verdict looks for, who may connect, and what
// the relay does when a proxy fails (time-outs, tries, demotion and the background re-check).
#pragma once

#include <QWidget>
#include <optional>

#include "shell/field_checks.h"

class QCheckBox;
class QLineEdit;

class AdvancedPage : public QWidget {
public:
    // Filled from the settings as they are now. The identity fields that no override fills show
    // the discovered identity once its discovery, started here, ends.
    explicit AdvancedPage(QWidget* parent = nullptr);

    // The fields' own checks in tab order: the first refusal, or nothing.
    std::optional<Refusal> CheckFields() const;

    // Whether "Accept connections from other computers" is ticked.
    bool RemoteClients() const;

    // Once CheckFields passed: sets the settings and writes the advanced group; never refuses.
    // AllowRemoteClients becomes `remoteClients`: the box as ticked, or the old value when the
    // relay could not move to the other address.
    void Apply(bool remoteClients);

private:
    void ShowDiscoveredIdentity();

    QCheckBox* log_;
    QLineEdit* logName_;
    QCheckBox* drop_;
    QLineEdit* dropTimeout_;
    QLineEdit* ip_;
    QCheckBox* overrideIp_;
    QLineEdit* host_;
    QCheckBox* overrideHost_;
    QCheckBox* remoteClients_;
    QLineEdit* connectTimeout_;
    QLineEdit* tries_;
    QLineEdit* firstByteTimeout_;
    QLineEdit* demoteAfter_;
    QLineEdit* recheckMinutes_;
    // An identity field waits for the discovery while it was not overridden at open and the user
    // has not typed into it since.
    bool ipAwaited_;
    bool hostAwaited_;
};
