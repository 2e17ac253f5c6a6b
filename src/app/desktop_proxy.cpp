// The desktop's own proxy settings.
#include "app/desktop_proxy.h"

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <map>
#include <vector>

#include "app/kconfig_text.h"
#include "state/settings.h"
#include "state/user_messages.h"

namespace {

// Where the user's values wait to be put back. Its Owner is the process that pointed the desktop
// at itself, Port where it pointed it.
constexpr const char* kKeptGroup = "DesktopProxyBefore";
constexpr const char* kOwner = "Owner";
constexpr const char* kPort = "Port";

constexpr const char* kLoopback = "127.0.0.1";
// gsettings answers at once, unless the settings service it talks to hangs.
constexpr int kToolMs = 5000;
// The reload signal is sent and forgotten; it must not hold up a shutdown.
constexpr int kSignalMs = 2000;

// GNOME: the keys that the switch changes, each kept under its own name as gsettings prints the
// value (GVariant text), which `gsettings set` takes back as it is.
constexpr const char* kGnomeSchema = "org.gnome.system.proxy";
struct GnomeKey {
    const char* schema;
    const char* key;
    const char* kept;
};
// The mode goes last on the way in and first on the way out, so that no program that follows
// the settings sees "manual" with half of them changed.
constexpr GnomeKey kGnomeKeys[] = {
    {"org.gnome.system.proxy.http", "host", "GnomeHttpHost"},
    {"org.gnome.system.proxy.http", "port", "GnomeHttpPort"},
    {"org.gnome.system.proxy.https", "host", "GnomeHttpsHost"},
    {"org.gnome.system.proxy.https", "port", "GnomeHttpsPort"},
    {"org.gnome.system.proxy", "mode", "GnomeMode"},
};

// KDE: the proxy group of kioslaverc, as KDE's own proxy settings write it: ProxyType 1 is a
// manual proxy, each proxy a URL without its port, a space, and the port.
constexpr const char* kKdeGroup = "Proxy Settings";
struct KdeKey {
    const char* key;
    const char* kept;
};
constexpr KdeKey kKdeKeys[] = {
    {"httpProxy", "KdeHttpProxy"},
    {"httpsProxy", "KdeHttpsProxy"},
    {"ProxyType", "KdeProxyType"},
};
// KDE's keys may be absent; this says that the absent ones were absent before.
constexpr const char* kKdeKept = "KdeKept";

std::optional<DesktopTools> replacedTools;

using Kept = std::map<std::string, std::string>;

struct Ran {
    bool ok = false;
    std::string output;
    std::string errors;
};

Ran Run(const std::string& program, const QStringList& arguments, int timeoutMs = kToolMs) {
    QProcess process;
    process.start(QString::fromStdString(program), arguments);
    Ran ran;
    if (!process.waitForStarted(timeoutMs)) {
        ran.errors = program + " could not be started";
        return ran;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(timeoutMs);
        ran.errors = program + " did not finish in time";
        return ran;
    }
    ran.output = process.readAllStandardOutput().toStdString();
    ran.errors = process.readAllStandardError().trimmed().toStdString();
    ran.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ran.ok && ran.errors.empty()) {
        ran.errors = program + " failed";
    }
    return ran;
}

DesktopTools Tools() {
    return replacedTools ? *replacedTools : FindDesktopTools();
}

// --- GNOME ---

// GSettings falls back to a back end that forgets everything when it finds no real one, and says
// so only on standard error.
bool ForgetfulBackend(const Ran& ran) {
    return qgetenv("GSETTINGS_BACKEND") == "memory" ||
           ran.errors.find("'memory' GSettings backend") != std::string::npos;
}

std::string WhyNoGnome(const DesktopTools& tools) {
    if (tools.gsettings.empty()) {
        return "gsettings is not installed";
    }
    const Ran ran = Run(tools.gsettings, {"list-keys", "org.gnome.system.proxy.https"});
    if (!ran.ok) {
        return "gsettings has no schema org.gnome.system.proxy";
    }
    if (ForgetfulBackend(ran)) {
        return "GSettings keeps nothing here (its memory back end)";
    }
    return {};
}

// The values of every key of the proxy schemas, by "schema key".
std::optional<std::map<std::string, std::string>> ReadGnome(const DesktopTools& tools, std::string& problem) {
    const Ran ran = Run(tools.gsettings, {"list-recursively", kGnomeSchema});
    if (!ran.ok) {
        problem = "gsettings could not read the desktop's proxy settings: " + ran.errors;
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < ran.output.size()) {
        std::size_t end = ran.output.find('\n', start);
        if (end == std::string::npos) {
            end = ran.output.size();
        }
        const std::string line = ran.output.substr(start, end - start);
        start = end + 1;
        // "schema key value", the value possibly with spaces of its own.
        const std::size_t afterSchema = line.find(' ');
        const std::size_t afterKey =
            afterSchema == std::string::npos ? afterSchema : line.find(' ', afterSchema + 1);
        if (afterKey != std::string::npos) {
            values[line.substr(0, afterKey)] = line.substr(afterKey + 1);
        }
    }
    return values;
}

bool WriteGnome(const DesktopTools& tools, const std::map<std::string, std::string>& values, bool modeFirst,
                std::string& problem) {
    std::vector<const GnomeKey*> order;
    for (const GnomeKey& key : kGnomeKeys) {
        order.push_back(&key);
    }
    if (modeFirst) {
        std::rotate(order.rbegin(), order.rbegin() + 1, order.rend());
    }
    for (const GnomeKey* key : order) {
        const auto value = values.find(key->kept);
        if (value == values.end()) {
            continue;
        }
        const Ran ran =
            Run(tools.gsettings, {"set", key->schema, key->key, QString::fromStdString(value->second)});
        if (!ran.ok) {
            problem = "gsettings could not change the desktop's proxy settings: " + ran.errors;
            return false;
        }
    }
    return true;
}

std::map<std::string, std::string> GnomeValuesPointingAt(int port) {
    const std::string host = std::string("'") + kLoopback + "'";
    return {{"GnomeHttpHost", host},
            {"GnomeHttpPort", std::to_string(port)},
            {"GnomeHttpsHost", host},
            {"GnomeHttpsPort", std::to_string(port)},
            {"GnomeMode", "'manual'"}};
}

// --- KDE ---

std::string KdeProxyValue(int port) {
    return std::string("http://") + kLoopback + " " + std::to_string(port);
}

std::string ReadFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll().toStdString();
}

std::map<std::string, std::optional<std::string>> ReadKde(const DesktopTools& tools) {
    const std::string text = ReadFile(tools.kioslaverc);
    std::map<std::string, std::optional<std::string>> values;
    for (const KdeKey& key : kKdeKeys) {
        values[key.kept] = KConfigValue(text, kKdeGroup, key.key);
    }
    return values;
}

// KDE programs read kioslaverc again when told to, as KDE's own settings tell them. Without a
// session bus there is nobody to tell.
void TellKdeToReload(const DesktopTools& tools) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const bool bus = !qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty() ||
                     (!runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/bus"));
    if (!bus || tools.busSender.empty()) {
        return;
    }
    if (QFileInfo(QString::fromStdString(tools.busSender)).fileName() == "gdbus") {
        Run(tools.busSender,
            {"emit", "--session", "--object-path", "/KIO/Scheduler", "--signal",
             "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "''"},
            kSignalMs);
    } else {
        Run(tools.busSender,
            {"--session", "--type=signal", "/KIO/Scheduler",
             "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"},
            kSignalMs);
    }
}

bool WriteKde(const DesktopTools& tools, const std::map<std::string, std::optional<std::string>>& values,
              std::string& problem) {
    if (!tools.kwriteconfig.empty()) {
        for (const KdeKey& key : kKdeKeys) {
            const std::optional<std::string>& value = values.at(key.kept);
            QStringList arguments = {
                "--file", QString::fromStdString(tools.kioslaverc), "--group", kKdeGroup, "--key", key.key};
            if (value) {
                arguments << QString::fromStdString(*value);
            } else {
                arguments << "--delete"
                          << "";
            }
            const Ran ran = Run(tools.kwriteconfig, arguments);
            if (!ran.ok) {
                problem = "kwriteconfig could not change KDE's proxy settings: " + ran.errors;
                return false;
            }
        }
    } else {
        std::string text = ReadFile(tools.kioslaverc);
        for (const KdeKey& key : kKdeKeys) {
            text = WithKConfigValue(text, kKdeGroup, key.key, values.at(key.kept));
        }
        const QString path = QString::fromStdString(tools.kioslaverc);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) < 0 || !file.commit()) {
            problem = "KDE's proxy settings could not be written to " + tools.kioslaverc + ": " +
                      file.errorString().toStdString();
            return false;
        }
    }
    TellKdeToReload(tools);
    return true;
}

std::map<std::string, std::optional<std::string>> KdeValuesPointingAt(int port) {
    return {
        {"KdeHttpProxy", KdeProxyValue(port)}, {"KdeHttpsProxy", KdeProxyValue(port)}, {"KdeProxyType", "1"}};
}

std::map<std::string, std::optional<std::string>> KdeValuesKept(const Kept& kept) {
    std::map<std::string, std::optional<std::string>> values;
    for (const KdeKey& key : kKdeKeys) {
        const auto value = kept.find(key.kept);
        values[key.kept] = value == kept.end() ? std::nullopt : std::optional<std::string>(value->second);
    }
    return values;
}

// --- the kept values ---

std::string ValueOf(const Kept& kept, const char* key) {
    const auto value = kept.find(key);
    return value == kept.end() ? std::string() : value->second;
}

bool GnomeKept(const Kept& kept) {
    return kept.count("GnomeMode") != 0;
}

bool KdeKept(const Kept& kept) {
    return kept.count(kKdeKept) != 0;
}

void ForgetGnome(Kept& kept) {
    for (const GnomeKey& key : kGnomeKeys) {
        kept.erase(key.kept);
    }
}

void ForgetKde(Kept& kept) {
    kept.erase(kKdeKept);
    for (const KdeKey& key : kKdeKeys) {
        kept.erase(key.kept);
    }
}

// With no desktop's values kept, the group goes: nothing waits to be put back.
bool Store(Kept& kept) {
    if (!GnomeKept(kept) && !KdeKept(kept)) {
        kept.clear();
    }
    return WriteStoreGroup(kKeptGroup, kept);
}

std::string ExeOf(const std::string& pid) {
    return QFileInfo(QString::fromStdString("/proc/" + pid + "/exe")).symLinkTarget().toStdString();
}

std::string OwnPid() {
    return std::to_string(getpid());
}

// Another run of this program that still runs and pointed the desktop at itself. A pid of a
// process that ended, or that another program took since, is nobody's.
bool OwnedByAnotherRun(const Kept& kept) {
    const std::string owner = ValueOf(kept, kOwner);
    if (owner.empty() || owner == OwnPid()) {
        return false;
    }
    const std::string exe = ExeOf(owner);
    return !exe.empty() && exe == ExeOf("self");
}

void Join(std::string& problems, const std::string& problem) {
    if (problem.empty()) {
        return;
    }
    if (!problems.empty()) {
        problems += "\n";
    }
    problems += problem;
}

// Points the desktops found at the port. True when at least one points at it now.
bool Point(int port, std::string& problems) {
    const DesktopTools tools = Tools();
    const ProxyDesktops desktops = FindProxyDesktops();
    if (!desktops.gnome && !desktops.kde) {
        Join(problems, desktops.whyNone);
        return false;
    }
    Kept kept = ReadStoreGroup(kKeptGroup);
    if (ValueOf(kept, kPort) == std::to_string(port) && ValueOf(kept, kOwner) == OwnPid() &&
        (GnomeKept(kept) || !desktops.gnome) && (KdeKept(kept) || !desktops.kde)) {
        return true;
    }
    // What the user had is kept before anything changes: a crash at any later step leaves what the
    // next start needs to put it back.
    if (desktops.gnome && !GnomeKept(kept)) {
        std::string problem;
        if (auto values = ReadGnome(tools, problem)) {
            for (const GnomeKey& key : kGnomeKeys) {
                kept[key.kept] = (*values)[std::string(key.schema) + " " + key.key];
            }
        }
        Join(problems, problem);
    }
    if (desktops.kde && !KdeKept(kept)) {
        kept[kKdeKept] = "1";
        for (const auto& [name, value] : ReadKde(tools)) {
            if (value) {
                kept[name] = *value;
            }
        }
    }
    kept[kOwner] = OwnPid();
    kept[kPort] = std::to_string(port);
    if (!Store(kept)) {
        Join(problems,
             "The desktop's proxy settings were left alone: Quillon could not keep them in its "
             "settings store first.");
        return false;
    }

    if (GnomeKept(kept)) {
        std::string problem;
        if (!WriteGnome(tools, GnomeValuesPointingAt(port), false, problem)) {
            std::string ignored;
            WriteGnome(tools, kept, true, ignored);
            ForgetGnome(kept);
        }
        Join(problems, problem);
    }
    if (KdeKept(kept)) {
        std::string problem;
        if (!WriteKde(tools, KdeValuesPointingAt(port), problem)) {
            std::string ignored;
            WriteKde(tools, KdeValuesKept(kept), ignored);
            ForgetKde(kept);
        }
        Join(problems, problem);
    }
    Store(kept);
    return GnomeKept(kept) || KdeKept(kept);
}

// Puts the kept values back where the desktop still points at the relay; where the user has
// pointed it elsewhere since, the user's newer choice stays. Values that cannot be put back stay
// kept, for the next try.
void Restore(std::string& problems) {
    Kept kept = ReadStoreGroup(kKeptGroup);
    if (kept.empty()) {
        return;
    }
    const DesktopTools tools = Tools();
    if (GnomeKept(kept)) {
        std::string problem;
        std::optional<std::map<std::string, std::string>> now;
        if (tools.gsettings.empty()) {
            problem = "gsettings is not installed";
        } else {
            now = ReadGnome(tools, problem);
        }
        if (now) {
            const bool stillOurs =
                (*now)["org.gnome.system.proxy mode"] == "'manual'" &&
                (*now)["org.gnome.system.proxy.http host"] == std::string("'") + kLoopback + "'";
            if (!stillOurs || WriteGnome(tools, kept, true, problem)) {
                ForgetGnome(kept);
            }
        }
        if (!problem.empty()) {
            Join(problems, "GNOME's proxy settings could not be put back: " + problem);
        }
    }
    if (KdeKept(kept)) {
        const auto now = ReadKde(tools);
        const std::optional<std::string>& http = now.at("KdeHttpProxy");
        const bool stillOurs = now.at("KdeProxyType") == std::optional<std::string>("1") && http &&
                               http->rfind(std::string("http://") + kLoopback + " ", 0) == 0;
        std::string problem;
        if (!stillOurs || WriteKde(tools, KdeValuesKept(kept), problem)) {
            ForgetKde(kept);
        }
        if (!problem.empty()) {
            Join(problems, "KDE's proxy settings could not be put back: " + problem);
        }
    }
    Store(kept);
}

void Warn(const std::string& problems) {
    if (!problems.empty()) {
        ShowUserMessage(kAppCaption, MessageIcon::Warning, problems);
    }
}

}  // namespace

DesktopTools FindDesktopTools() {
    DesktopTools tools;
    tools.gsettings = QStandardPaths::findExecutable("gsettings").toStdString();
    for (const char* name : {"kwriteconfig6", "kwriteconfig5"}) {
        if (tools.kwriteconfig.empty()) {
            tools.kwriteconfig = QStandardPaths::findExecutable(name).toStdString();
        }
    }
    tools.kioslaverc =
        (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/kioslaverc")
            .toStdString();
    tools.kdeSession = qgetenv("XDG_CURRENT_DESKTOP").split(':').contains("KDE");
    for (const char* name : {"dbus-send", "gdbus"}) {
        if (tools.busSender.empty()) {
            tools.busSender = QStandardPaths::findExecutable(name).toStdString();
        }
    }
    return tools;
}

void ReplaceDesktopTools(std::optional<DesktopTools> tools) {
    replacedTools = std::move(tools);
}

ProxyDesktops FindProxyDesktops() {
    const DesktopTools tools = Tools();
    ProxyDesktops desktops;
    const std::string whyNoGnome = WhyNoGnome(tools);
    desktops.gnome = whyNoGnome.empty();
    desktops.kde = tools.kdeSession || !tools.kwriteconfig.empty() ||
                   QFileInfo::exists(QString::fromStdString(tools.kioslaverc));
    if (!desktops.gnome && !desktops.kde) {
        desktops.whyNone = "No desktop proxy settings were found: for GNOME's, " + whyNoGnome +
                           "; for KDE's, neither kwriteconfig nor " + tools.kioslaverc + " is there.";
    }
    return desktops;
}

DesktopSwitch SwitchDesktopProxy(bool on) {
    DesktopSwitch result;
    if (on) {
        result.on = Point(PortNo, result.problem);
    } else {
        Restore(result.problem);
    }
    if ((UseAsSystemProxy != 0) != result.on) {
        UseAsSystemProxy = result.on ? 1 : 0;
        WriteUseAsSystemProxy();
    }
    return result;
}

void StartDesktopProxy() {
    std::string problems;
    const Kept kept = ReadStoreGroup(kKeptGroup);
    if (!kept.empty() && !OwnedByAnotherRun(kept)) {
        Restore(problems);
    }
    if (UseAsSystemProxy != 0) {
        Point(PortNo, problems);
    }
    Warn(problems);
}

void EndDesktopProxy() {
    if (ValueOf(ReadStoreGroup(kKeptGroup), kOwner) != OwnPid()) {
        return;
    }
    std::string problems;
    Restore(problems);
    Warn(problems);
}
