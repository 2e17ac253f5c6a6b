// Shortcuts as freedesktop desktop entries.
#include "installer/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr std::string_view kEntrySuffix = ".desktop";

// The characters that freedesktop's desktop entry format reserves in Exec arguments.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#`()";

std::string EntryName(const std::string& linkFile) {
    std::string name = linkFile.substr(linkFile.find_last_of('/') + 1);
    if (name.ends_with(kEntrySuffix)) {
        name.resize(name.size() - kEntrySuffix.size());
    }
    return name;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (count == 0) {
                errno = EIO;
            }
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

std::string QuoteExecArgument(std::string_view argument) {
    bool quoted = argument.empty() || argument.find_first_of(kReservedInExec) != std::string_view::npos;
    std::string result;
    if (quoted) {
        result += '"';
    }
    for (char c : argument) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            result += '\\';
        }
        if (c == '%') {
            result += '%';
        }
        result += c;
    }
    if (quoted) {
        result += '"';
    }
    return result;
}

std::string EscapeEntryValue(std::string_view value) {
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        switch (value[i]) {
            case '\\':
                result += "\\\\";
                break;
            case '\n':
                result += "\\n";
                break;
            case '\r':
                result += "\\r";
                break;
            case '\t':
                result += "\\t";
                break;
            case ' ':
                // Readers strip blanks after '='; only \s keeps a leading one.
                result += i == 0 ? "\\s" : " ";
                break;
            default:
                result += value[i];
        }
    }
    return result;
}

std::string DesktopEntryText(const ShellLink& link) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           EscapeEntryValue(EntryName(link.linkFile)) +
           "\n"
           "Comment=" +
           EscapeEntryValue(link.description) +
           "\n"
           "Exec=" +
           EscapeEntryValue(QuoteExecArgument(link.target)) +
           "\n"
           "Path=" +
           EscapeEntryValue(link.workingFolder) +
           "\n"
           "Icon=" +
           EscapeEntryValue(link.icon) +
           "\n"
           "Terminal=false\n"
           "Categories=Network;\n";
}

int CreateShellLink(const ShellLink& link) {
    // Written beside the entry and renamed over it: a menu never reads half an entry, and an
    // existing symbolic link of that name is replaced rather than written through.
    std::string temporary = link.linkFile + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // Executable, because desktops launch an entry that lies on the desktop (outside the
    // standard menu folders) only when it is marked so; explicit, because the entry must be
    // readable by every user whatever our umask.
    int error = 0;
    if (!WriteAll(fd, DesktopEntryText(link))) {
        error = errno;
    } else if (fchmod(fd, 0755) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temporary.c_str(), link.linkFile.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
    }
    return error;
}
