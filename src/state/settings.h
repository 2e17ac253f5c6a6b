// The program's configuration: process-wide values named after their keys in the settings store
// (QSettings "Varnholt"/"Quillon", group "Options"), loaded once at start-up by LoadSettings.
// Only the front end's thread writes them; every thread reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A string setting. Readers get a copy taken under a lock, so a reader on another thread never
// sees a released or half-written string while the user interface replaces it.
class SharedText {
public:
    explicit SharedText(std::string initial = {}) : text_(std::move(initial)) {}
    std::string Get() const;
    void Set(std::string text);

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Integer settings (booleans are 0 or 1; any non-zero value counts as on).
extern std::atomic<int32_t> PortNo;
extern std::atomic<int32_t> TimeOut;
extern std::atomic<int32_t> MaxThreads;
extern std::atomic<int32_t> StartupCheck;
extern std::atomic<int32_t> StartMinimized;
extern std::atomic<int32_t> ConnectSelection;
extern std::atomic<int32_t> ConnectOrder;
extern std::atomic<int32_t> AutoSort;
extern std::atomic<int32_t> AnonymityTestVia;
extern std::atomic<int32_t> TopMostWindow;
extern std::atomic<int32_t> ConnectionsLog;
extern std::atomic<int32_t> bDropConnectionTimeout;
extern std::atomic<int32_t> DropConnectionTimeout;
extern std::atomic<int32_t> OverrideHost;
extern std::atomic<int32_t> OverrideIP;
extern std::atomic<int32_t> LocalAnonPort;
// Whether the relay accepts browser connections from other machines: off, it listens on
// 127.0.0.1 only, because anyone who can reach the port may use the user's proxies.
extern std::atomic<int32_t> AllowRemoteClients;

// When a proxy fails a browser connection (the Advanced page's "When a proxy fails" group):
// Seconds an upstream connect may take before it counts as failed.
extern std::atomic<int32_t> RelayConnectTimeOut;
// How many distinct proxies one browser connection may be tried on before it gets an error page.
extern std::atomic<int32_t> RelayTries;
// Seconds a proxy may take for the first byte of its reply before the next one is tried.
extern std::atomic<int32_t> FirstByteTimeOut;
// Failures in a row after which a proxy is marked not working; 0: never.
extern std::atomic<int32_t> DemoteAfterFailures;
// Minutes between two rounds of the background re-check; 0: no re-check.
extern std::atomic<int32_t> RecheckMinutes;

// The desktop (General page): whether the desktop's own proxy settings point at the relay while it
// runs ("Use Quillon for the whole desktop"), and whether the program tells the user things through
// the desktop's notifications.
extern std::atomic<int32_t> UseAsSystemProxy;
extern std::atomic<int32_t> Notifications;

// Lists fetched from web addresses (the list page's sources): whether they are fetched again in the
// background ("Auto-update proxy list"), and every how many hours (1 to 168; a stored value
// beyond is used as the nearer end).
extern std::atomic<int32_t> AutoUpdateList;
extern std::atomic<int32_t> SourcesRefreshHours;
inline constexpr int32_t kSourcesRefreshHoursLeast = 1;
inline constexpr int32_t kSourcesRefreshHoursMost = 168;

// The source addresses, in the order the user added them (key ListSources). Readers get a copy.
std::vector<std::string> ListSources();
void SetListSources(std::vector<std::string> sources);
// Writes ListSources and AutoUpdateList.
void WriteListSources();

// String settings.
extern SharedText ConnectionsLogName;
extern SharedText OverrideLocalHost;
extern SharedText OverrideLocalIP;
extern SharedText AnonTextURL;
extern SharedText AnonTestSignature;

// Defaults of the two anonymity-page settings: a public page that echoes the request it received
// (headers and the client address its server saw) and a word that page always contains.
inline constexpr const char* kDefaultAnonTextURL = "http://httpbin.org/get";
inline constexpr const char* kDefaultAnonTestSignature = "origin";

// Reads every setting from the store, each with its default when it is not stored. A stored
// integer that is not a whole number, or cannot work (PortNo or LocalAnonPort outside 1 to 65535,
// a time-out or RelayTries below 1, RelayTries above 10, DemoteAfterFailures or RecheckMinutes
// below 0), is used as its default, and each such correction is
// shown to the user as a warning. A stored AnonymityTestVia above 2 is used as 2. Nothing is
// written back: the store keeps its values until the next write.
void LoadSettings();

// Writers, each writing its whole group in a fixed order whether or not a value changed.
void WriteGeneralSettings();   // the options sheet's General page
void WriteAdvancedSettings();  // the options sheet's Advanced page
void WriteTopMostWindow();     // the main window's "Stay on top" box
void WriteUseAsSystemProxy();  // the desktop proxy switch, from the options or the tray

// A group of the store beside [Options], for what the program keeps between runs rather than what
// the user chose (the desktop's own proxy values, to be put back). Read whole; written whole, in
// place of what the group held, and at once: false when the store could not be written. An empty
// map removes the group.
std::map<std::string, std::string> ReadStoreGroup(const std::string& group);
bool WriteStoreGroup(const std::string& group, const std::map<std::string, std::string>& values);
