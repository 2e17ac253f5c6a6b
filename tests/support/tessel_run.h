// tessel started by a test (the terminal front end unless told otherwise): in a folder of its own,
// with a PROXY.DAT and a settings store of the test's own (a temporary XDG_CONFIG_HOME), on a free
// port.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "state/proxy_record.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

struct TesselOptions {
    std::vector<ProxyRecord> proxies;  // written to PROXY.DAT
    // [Options] values of the settings store. StartupCheck=0 and a free PortNo are added unless
    // given here, so that no start-up check tests the test's proxies.
    std::map<std::string, std::string> settings;
    std::vector<std::string> arguments;  // after --headless
    bool waitUntilAccepting = true;      // wait for the "Accepting browser connections" line
    std::string listFile;                // PROXY.DAT's bytes as given, in place of `proxies`
    std::string kindsFile;               // PROXY.KINDS's bytes (mode 0600); empty: no such file
    bool withoutListFile = false;        // no PROXY.DAT at all: a first run
    // False: the desktop front end, on the Qt platform of the test's environment (offscreen). It
    // prints no "Accepting" line: set waitUntilAccepting to false and wait with WaitUntilListening.
    bool headless = true;
    // The XDG_CONFIG_HOME of the run: empty for one of its own; given, a folder that another run
    // used before, whose settings store keeps every group but [Options].
    std::string configHome;
};

class TesselRun {
public:
    explicit TesselRun(TesselOptions options);
    // Stops tessel if it still runs. A run that does not end with exit code 0 on SIGTERM, or whose
    // standard error holds a sanitizer report, fails the test.
    ~TesselRun();

    int port() const { return port_; }
    ChildProcess& process() { return *process_; }
    const TempDir& folder() const { return folder_; }
    std::string SettingsPath() const { return configHome_ + "/Varnholt/Quillon.conf"; }
    const std::string& ConfigHome() const { return configHome_; }

    // Whether this tessel itself listens on its port within `timeout`: a connect alone could reach
    // some other test's peer that took the same port while tessel was still starting.
    bool WaitUntilListening(std::chrono::milliseconds timeout);
    // SIGTERM, then the exit code (nullopt when it did not end in time).
    std::optional<int> Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The records of PROXY.DAT as it is now.
    std::vector<ProxyRecord> SavedList() const;

private:
    TempDir folder_;
    TempDir ownConfigHome_;
    std::string configHome_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// A record that the relay may use: responding, enabled, anonymous unless told otherwise, its
// address given as a dotted loopback text.
ProxyRecord UsableProxy(const std::string& address, int port, bool anonymous = true, int32_t pingMs = 100);
