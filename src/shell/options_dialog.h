// The options dialog: general options, the proxy servers list, advanced options.
#pragma once

#include <QDialog>
#include <array>
#include <optional>

#include "relay/listener.h"
#include "shell/field_checks.h"

class AdvancedPage;
class GeneralPage;
class QTabWidget;
class ServersPage;

// The "Options" dialog with its three pages, the General page in front. A page's fields are
// checked when the user leaves it and on OK; OK then applies every page shown during this run, in
// page order, and stays open at the first refusal. A new port or address that the relay cannot
// move to leaves the relay, PortNo and AllowRemoteClients as they were; the rest is applied.
// Cancel stores nothing. listPageOpen is set for
// the dialog's life. F1 opens the home page.
class OptionsDialog : public QDialog {
public:
    explicit OptionsDialog(QWidget* owner = nullptr);
    ~OptionsDialog() override;

    // OK.
    void accept() override;

private:
    enum Page { kGeneral, kServers, kAdvanced, kPageCount };

    // Where the relay accepts browser connections.
    struct Relay {
        int port;
        bool remoteClients;
    };

    void PageChanged(int index);
    // After the conflict's own message: where the relay goes on, and which settings stay.
    void TellWhatStays(ListenerMove move, const Relay& kept, const Relay& wanted, bool anonPortKept);
    std::optional<Refusal> CheckPage(int page) const;
    // Brings `page` to the front and puts the user on the refused field.
    void Refuse(int page, const Refusal& refusal);

    QTabWidget* tabs_;
    GeneralPage* general_;
    ServersPage* servers_;
    AdvancedPage* advanced_;
    int current_ = kGeneral;
    std::array<bool, kPageCount> shown_{true, false, false};
};

// Runs the options dialog modally over `owner`; OK stores the settings of the pages shown,
// Cancel stores nothing.
void RunOptionsDialog(QWidget* owner);
