// Settings: the process-wide values and their store.
#include "state/settings.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <cstdint>

#include "state/user_messages.h"

std::string SharedText::Get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void SharedText::Set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

std::atomic<int32_t> PortNo{8088};
std::atomic<int32_t> TimeOut{10};
std::atomic<int32_t> MaxThreads{16};
std::atomic<int32_t> StartupCheck{1};
std::atomic<int32_t> StartMinimized{0};
std::atomic<int32_t> ConnectSelection{0};
std::atomic<int32_t> ConnectOrder{1};
std::atomic<int32_t> AutoSort{1};
std::atomic<int32_t> AnonymityTestVia{2};
std::atomic<int32_t> TopMostWindow{0};
std::atomic<int32_t> ConnectionsLog{0};
std::atomic<int32_t> bDropConnectionTimeout{0};
std::atomic<int32_t> DropConnectionTimeout{10};
std::atomic<int32_t> OverrideHost{0};
std::atomic<int32_t> OverrideIP{0};
std::atomic<int32_t> LocalAnonPort{8081};
std::atomic<int32_t> AllowRemoteClients{0};
std::atomic<int32_t> RelayConnectTimeOut{5};
std::atomic<int32_t> RelayTries{3};
std::atomic<int32_t> FirstByteTimeOut{15};
std::atomic<int32_t> DemoteAfterFailures{3};
std::atomic<int32_t> RecheckMinutes{10};
std::atomic<int32_t> UseAsSystemProxy{0};
std::atomic<int32_t> Notifications{1};
std::atomic<int32_t> AutoUpdateList{0};
std::atomic<int32_t> SourcesRefreshHours{6};

SharedText ConnectionsLogName;
SharedText OverrideLocalHost;
SharedText OverrideLocalIP;
SharedText AnonTextURL;
SharedText AnonTestSignature;

namespace {

std::mutex sourcesMutex;
// Never destroyed: a refresh thread may still read it while the process ends.
std::vector<std::string>& Sources() {
    static auto* sources = new std::vector<std::string>;
    return *sources;
}

// The values with which an integer setting can work at all. The options sheet asks for narrower
// ranges, but a value it would refuse still works, and the user chose it.
struct Usable {
    int32_t lowest;
    int32_t highest;
};
constexpr Usable kAnyValue{INT32_MIN, INT32_MAX};
constexpr Usable kPort{1, 65535};
constexpr Usable kSeconds{1, INT32_MAX};
constexpr Usable kCount{0, INT32_MAX};
// Every try of a browser connection keeps its own socket and note until the connection is served.
constexpr Usable kTries{1, 10};

// The store of the settings: on Linux $XDG_CONFIG_HOME/Varnholt/Quillon.conf, group Options.
constexpr const char* kStoreOrganisation = "Varnholt";
constexpr const char* kStoreApplication = "Quillon";

class Store {
public:
    Store() : settings_(kStoreOrganisation, kStoreApplication) { settings_.beginGroup("Options"); }

    // A value that is not a whole number, or that cannot work, gives way to the default: the file
    // is edited by hand, and 0 from a typing error would listen on a random port or fail every
    // test at once. The user is told, and the store keeps what it holds.
    void Read(const char* key, std::atomic<int32_t>& value, int32_t fallback, Usable usable = kAnyValue) {
        const QVariant stored = settings_.value(key);
        if (!stored.isValid()) {
            value = fallback;
            return;
        }
        // Through the text: QVariant cuts a number too large for an int to its low bits.
        bool whole = false;
        const qlonglong read = stored.toString().toLongLong(&whole);
        if (whole && read >= usable.lowest && read <= usable.highest) {
            value = static_cast<int32_t>(read);
            return;
        }
        value = fallback;
        std::string why = "is not a whole number";
        if (whole) {
            why = read < usable.lowest ? "is below " + std::to_string(usable.lowest)
                                       : "is above " + std::to_string(usable.highest);
        }
        ShowUserMessage(kAppCaption, MessageIcon::Warning,
                        std::string(key) + "=" + StoredText(stored) + " " + why + "; " +
                            std::to_string(fallback) + " is used instead. Correct it in " +
                            settings_.fileName().toStdString() + ", group [Options].");
    }
    void Read(const char* key, SharedText& value, const char* fallback) {
        value.Set(settings_.value(key, QString::fromLatin1(fallback)).toString().toStdString());
    }
    void Read(const char* key, std::vector<std::string>& value) {
        value.clear();
        for (const QString& item : settings_.value(key).toStringList()) {
            if (!item.trimmed().isEmpty()) {
                value.push_back(item.trimmed().toStdString());
            }
        }
    }
    void Write(const char* key, const std::vector<std::string>& value) {
        QStringList items;
        for (const std::string& item : value) {
            items.append(QString::fromStdString(item));
        }
        settings_.setValue(key, items);
    }
    void Write(const char* key, const std::atomic<int32_t>& value) { settings_.setValue(key, value.load()); }
    void Write(const char* key, const SharedText& value) {
        settings_.setValue(key, QString::fromStdString(value.Get()));
    }

private:
    // The value as the file shows it; a line with commas is read back as a list.
    static std::string StoredText(const QVariant& stored) {
        if (stored.typeId() == QMetaType::QStringList) {
            return stored.toStringList().join(", ").toStdString();
        }
        return stored.toString().toStdString();
    }

    QSettings settings_;
};

}  // namespace

void LoadSettings() {
    Store store;
    store.Read("PortNo", PortNo, 8088, kPort);
    store.Read("TimeOut", TimeOut, 10, kSeconds);
    store.Read("MaxThreads", MaxThreads, 16);
    store.Read("StartupCheck", StartupCheck, 1);
    store.Read("StartMinimized", StartMinimized, 0);
    store.Read("ConnectSelection", ConnectSelection, 0);
    store.Read("ConnectOrder", ConnectOrder, 1);
    store.Read("AutoSort", AutoSort, 1);
    store.Read("AnonymityTestVia", AnonymityTestVia, 2);
    store.Read("TopMostWindow", TopMostWindow, 0);
    store.Read("ConnectionsLog", ConnectionsLog, 0);
    store.Read("bDropConnectionTimeout", bDropConnectionTimeout, 0);
    store.Read("DropConnectionTimeout", DropConnectionTimeout, 10, kSeconds);
    store.Read("ConnectionsLogName", ConnectionsLogName, "proxy_conn.log");
    store.Read("OverrideHost", OverrideHost, 0);
    store.Read("OverrideIP", OverrideIP, 0);
    store.Read("OverrideLocalHost", OverrideLocalHost, "");
    store.Read("OverrideLocalIP", OverrideLocalIP, "");
    store.Read("AnonTextURL", AnonTextURL, kDefaultAnonTextURL);
    store.Read("AnonTestSignature", AnonTestSignature, kDefaultAnonTestSignature);
    store.Read("LocalAnonPort", LocalAnonPort, 8081, kPort);
    store.Read("AllowRemoteClients", AllowRemoteClients, 0);
    store.Read("RelayConnectTimeOut", RelayConnectTimeOut, 5, kSeconds);
    store.Read("RelayTries", RelayTries, 3, kTries);
    store.Read("FirstByteTimeOut", FirstByteTimeOut, 15, kSeconds);
    store.Read("DemoteAfterFailures", DemoteAfterFailures, 3, kCount);
    store.Read("RecheckMinutes", RecheckMinutes, 10, kCount);
    store.Read("UseAsSystemProxy", UseAsSystemProxy, 0);
    store.Read("Notifications", Notifications, 1);
    store.Read("AutoUpdateList", AutoUpdateList, 0);
    store.Read("SourcesRefreshHours", SourcesRefreshHours, 6);
    SourcesRefreshHours =
        std::clamp(SourcesRefreshHours.load(), kSourcesRefreshHoursLeast, kSourcesRefreshHoursMost);
    std::vector<std::string> sources;
    store.Read("ListSources", sources);
    SetListSources(std::move(sources));
    // Only the upper bound is corrected; a negative mode stays and each test then says so.
    if (AnonymityTestVia > 2) {
        AnonymityTestVia = 2;
    }
}

void WriteGeneralSettings() {
    Store store;
    store.Write("PortNo", PortNo);
    store.Write("TimeOut", TimeOut);
    store.Write("MaxThreads", MaxThreads);
    store.Write("StartupCheck", StartupCheck);
    store.Write("StartMinimized", StartMinimized);
    store.Write("ConnectSelection", ConnectSelection);
    store.Write("ConnectOrder", ConnectOrder);
    store.Write("AutoSort", AutoSort);
    store.Write("AnonymityTestVia", AnonymityTestVia);
    store.Write("AnonTextURL", AnonTextURL);
    store.Write("AnonTestSignature", AnonTestSignature);
    store.Write("LocalAnonPort", LocalAnonPort);
    store.Write("Notifications", Notifications);
    store.Write("AutoUpdateList", AutoUpdateList);
}

void WriteAdvancedSettings() {
    Store store;
    store.Write("ConnectionsLogName", ConnectionsLogName);
    store.Write("ConnectionsLog", ConnectionsLog);
    store.Write("bDropConnectionTimeout", bDropConnectionTimeout);
    store.Write("DropConnectionTimeout", DropConnectionTimeout);
    store.Write("OverrideLocalHost", OverrideLocalHost);
    store.Write("OverrideLocalIP", OverrideLocalIP);
    store.Write("OverrideHost", OverrideHost);
    store.Write("OverrideIP", OverrideIP);
    store.Write("AllowRemoteClients", AllowRemoteClients);
    store.Write("RelayConnectTimeOut", RelayConnectTimeOut);
    store.Write("RelayTries", RelayTries);
    store.Write("FirstByteTimeOut", FirstByteTimeOut);
    store.Write("DemoteAfterFailures", DemoteAfterFailures);
    store.Write("RecheckMinutes", RecheckMinutes);
}

std::vector<std::string> ListSources() {
    std::lock_guard lock(sourcesMutex);
    return Sources();
}

void SetListSources(std::vector<std::string> sources) {
    std::lock_guard lock(sourcesMutex);
    Sources() = std::move(sources);
}

void WriteListSources() {
    Store store;
    store.Write("ListSources", ListSources());
    store.Write("AutoUpdateList", AutoUpdateList);
}

void WriteTopMostWindow() {
    Store store;
    store.Write("TopMostWindow", TopMostWindow);
}

void WriteUseAsSystemProxy() {
    Store store;
    store.Write("UseAsSystemProxy", UseAsSystemProxy);
}

std::map<std::string, std::string> ReadStoreGroup(const std::string& group) {
    QSettings settings(kStoreOrganisation, kStoreApplication);
    settings.beginGroup(QString::fromStdString(group));
    std::map<std::string, std::string> values;
    for (const QString& key : settings.childKeys()) {
        values[key.toStdString()] = settings.value(key).toString().toStdString();
    }
    return values;
}

bool WriteStoreGroup(const std::string& group, const std::map<std::string, std::string>& values) {
    QSettings settings(kStoreOrganisation, kStoreApplication);
    settings.remove(QString::fromStdString(group));
    settings.beginGroup(QString::fromStdString(group));
    for (const auto& [key, value] : values) {
        settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
    }
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}
