// The autostart entry.
#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <string_view>

namespace {

// The characters that the desktop entry format reserves in an Exec argument.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#`()";

// One Exec argument: quoted when it holds a reserved character, with ", `, $ and \ escaped inside
// the quotes, and % doubled so that no field code appears.
std::string ExecArgument(std::string_view argument) {
    const bool quoted = argument.empty() || argument.find_first_of(kReservedInExec) != std::string_view::npos;
    std::string result = quoted ? "\"" : "";
    for (char c : argument) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            result += '\\';
        }
        if (c == '%') {
            result += '%';
        }
        result += c;
    }
    return quoted ? result + '"' : result;
}

// A value of the string type: backslash, line breaks, tabs and a leading space escaped.
std::string EntryValue(std::string_view value) {
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\') {
            result += "\\\\";
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (c == '\t') {
            result += "\\t";
        } else if (c == ' ' && i == 0) {
            result += "\\s";
        } else {
            result += c;
        }
    }
    return result;
}

// A key=value line of the entry, spaces around '=' allowed.
bool HasEntry(const QString& text, const QString& key, const QString& value) {
    for (const QString& line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line.left(equals).trimmed() == key && line.mid(equals + 1).trimmed() == value) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string AutostartEntryPath() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            "/autostart/quillon.desktop")
        .toStdString();
}

bool AutostartEntryExists() {
    QFile file(QString::fromStdString(AutostartEntryPath()));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Hidden=true is the autostart way of removing an entry that a folder further down the search
    // path holds; GNOME turns an entry off with its own key.
    const QString text = QString::fromUtf8(file.readAll());
    return !HasEntry(text, "Hidden", "true") && !HasEntry(text, "X-GNOME-Autostart-enabled", "false");
}

std::string AutostartEntryText(const std::string& program, const std::string& folder) {
    // The session starts the program in the folder, as a user who starts it there does: that is
    // where its list is.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillon\n"
           "Comment=Proxy relay started when you log in\n"
           "Exec=" +
           EntryValue(ExecArgument(program) + " --minimized") +
           "\n"
           "Path=" +
           EntryValue(folder) +
           "\n"
           "Icon=quillon\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string WriteAutostartEntry(const std::string& program, const std::string& folder) {
    const QString path = QString::fromStdString(AutostartEntryPath());
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return "The folder " + QFileInfo(path).absolutePath().toStdString() + " could not be made.";
    }
    const std::string text = AutostartEntryText(program, folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit()) {
        return "The autostart entry " + path.toStdString() +
               " could not be written: " + file.errorString().toStdString();
    }
    return {};
}

std::string RemoveAutostartEntry() {
    QFile file(QString::fromStdString(AutostartEntryPath()));
    if (file.exists() && !file.remove()) {
        return "The autostart entry " + file.fileName().toStdString() +
               " could not be removed: " + file.errorString().toStdString();
    }
    return {};
}
