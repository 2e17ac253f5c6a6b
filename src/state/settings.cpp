// Settings: the process-wide values and their store.
#include "state/settings.h"

#include <QSettings>
#include <QString>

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

SharedText ConnectionsLogName;
SharedText OverrideLocalHost;
SharedText OverrideLocalIP;
SharedText AnonTextURL;
SharedText AnonTestSignature;

namespace {

// The store of the settings: on Linux $XDG_CONFIG_HOME/Varnholt/Quillon.conf, group Options.
class Store {
public:
    Store() : settings_("Varnholt", "Quillon") { settings_.beginGroup("Options"); }

    void Read(const char* key, std::atomic<int32_t>& value, int32_t fallback) {
        value = settings_.value(key, fallback).toInt();
    }
    void Read(const char* key, SharedText& value, const char* fallback) {
        value.Set(settings_.value(key, QString::fromLatin1(fallback)).toString().toStdString());
    }
    void Write(const char* key, const std::atomic<int32_t>& value) { settings_.setValue(key, value.load()); }
    void Write(const char* key, const SharedText& value) {
        settings_.setValue(key, QString::fromStdString(value.Get()));
    }

private:
    QSettings settings_;
};

}  // namespace

void LoadSettings() {
    Store store;
    store.Read("PortNo", PortNo, 8088);
    store.Read("TimeOut", TimeOut, 10);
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
    store.Read("DropConnectionTimeout", DropConnectionTimeout, 10);
    store.Read("ConnectionsLogName", ConnectionsLogName, "proxy_conn.log");
    store.Read("OverrideHost", OverrideHost, 0);
    store.Read("OverrideIP", OverrideIP, 0);
    store.Read("OverrideLocalHost", OverrideLocalHost, "");
    store.Read("OverrideLocalIP", OverrideLocalIP, "");
    store.Read("AnonTextURL", AnonTextURL, kDefaultAnonTextURL);
    store.Read("AnonTestSignature", AnonTestSignature, kDefaultAnonTestSignature);
    store.Read("LocalAnonPort", LocalAnonPort, 8081);
    store.Read("AllowRemoteClients", AllowRemoteClients, 0);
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
}

void WriteTopMostWindow() {
    Store store;
    store.Write("TopMostWindow", TopMostWindow);
}
