// One value of a KDE configuration file's text.
#include "app/kconfig_text.h"

#include <cstdio>
#include <vector>

#include "state/hex_digit.h"

namespace {

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The lines without their line ends; `finalBreak` says whether the text ended with one.
std::vector<std::string> Lines(std::string_view text, bool& finalBreak) {
    std::vector<std::string> lines;
    finalBreak = text.empty() || text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A name followed by nothing, or by KConfig's options ("[$i]", "[$e]"): a localised key
// ("key[de]") or a nested group ("[a][b]") is another entry.
bool NameMatches(std::string_view name, std::string_view rest, std::string_view wanted) {
    return name == wanted && (rest.empty() || rest.substr(0, 2) == "[$");
}

bool IsHeader(std::string_view line) {
    return Trimmed(line).substr(0, 1) == "[";
}

bool IsHeaderOf(std::string_view line, std::string_view group) {
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.substr(0, 1) != "[") {
        return false;
    }
    const std::size_t close = trimmed.find(']');
    if (close == std::string_view::npos) {
        return false;
    }
    return NameMatches(trimmed.substr(1, close - 1), trimmed.substr(close + 1), group);
}

// The raw value when `line` is an entry of `key`.
std::optional<std::string_view> EntryValue(std::string_view line, std::string_view key) {
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed.front() == '#') {
        return std::nullopt;
    }
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view left = Trimmed(trimmed.substr(0, equals));
    const std::size_t bracket = left.find('[');
    const std::string_view name = Trimmed(left.substr(0, bracket));
    const std::string_view rest =
        bracket == std::string_view::npos ? std::string_view() : left.substr(bracket);
    if (!NameMatches(name, rest, key)) {
        return std::nullopt;
    }
    return Trimmed(trimmed.substr(equals + 1));
}

// The lines of [`group`]: from the one after its header to the next header. Nullopt when the group
// is absent.
struct Span {
    std::size_t header;
    std::size_t end;
};
std::optional<Span> GroupSpan(const std::vector<std::string>& lines, std::string_view group) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (IsHeaderOf(lines[i], group)) {
            std::size_t end = i + 1;
            while (end < lines.size() && !IsHeader(lines[end])) {
                ++end;
            }
            return Span{i, end};
        }
    }
    return std::nullopt;
}

// KConfig's escapes: \s (a space kept at either end), \t, \n, \r, \\ and \xHH. Others (\; and \,
// of lists) stay as they are.
std::string Unescaped(std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            text += raw[i];
            continue;
        }
        const char next = raw[++i];
        switch (next) {
            case 's':
                text += ' ';
                break;
            case 't':
                text += '\t';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case '\\':
                text += '\\';
                break;
            case 'x':
                if (i + 2 < raw.size() && HexDigitValue(raw[i + 1]) >= 0 && HexDigitValue(raw[i + 2]) >= 0) {
                    text += static_cast<char>(HexDigitValue(raw[i + 1]) * 16 + HexDigitValue(raw[i + 2]));
                    i += 2;
                    break;
                }
                [[fallthrough]];
            default:
                text += '\\';
                text += next;
        }
    }
    return text;
}

std::string Escaped(std::string_view text) {
    std::string raw;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' && (i == 0 || i + 1 == text.size())) {
            raw += "\\s";
        } else if (c == '\\') {
            raw += "\\\\";
        } else if (c == '\n') {
            raw += "\\n";
        } else if (c == '\t') {
            raw += "\\t";
        } else if (c == '\r') {
            raw += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            raw += hex;
        } else {
            raw += c;
        }
    }
    return raw;
}

}  // namespace

std::optional<std::string> KConfigValue(std::string_view text, std::string_view group, std::string_view key) {
    bool finalBreak = false;
    const std::vector<std::string> lines = Lines(text, finalBreak);
    const std::optional<Span> span = GroupSpan(lines, group);
    if (!span) {
        return std::nullopt;
    }
    // The last entry of a key is the one KConfig reads.
    std::optional<std::string> value;
    for (std::size_t i = span->header + 1; i < span->end; ++i) {
        if (std::optional<std::string_view> raw = EntryValue(lines[i], key)) {
            value = Unescaped(*raw);
        }
    }
    return value;
}

std::string WithKConfigValue(std::string_view text, std::string_view group, std::string_view key,
                             const std::optional<std::string>& value) {
    bool finalBreak = false;
    std::vector<std::string> lines = Lines(text, finalBreak);
    const std::string entry = value ? std::string(key) + "=" + Escaped(*value) : std::string();
    if (std::optional<Span> span = GroupSpan(lines, group)) {
        // Every entry of the key goes; the new one takes the place of the first.
        std::optional<std::size_t> place;
        for (std::size_t i = span->end; i-- > span->header + 1;) {
            if (EntryValue(lines[i], key)) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                --span->end;
                place = i;
            }
        }
        if (value) {
            if (!place) {
                // After the group's last line that is not blank: blank lines part it from the next.
                place = span->end;
                while (*place > span->header + 1 && Trimmed(lines[*place - 1]).empty()) {
                    --*place;
                }
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*place), entry);
        }
    } else if (value) {
        if (!lines.empty() && !Trimmed(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.push_back("[" + std::string(group) + "]");
        lines.push_back(entry);
        finalBreak = true;
    }
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        result += lines[i];
        if (i + 1 < lines.size() || finalBreak) {
            result += '\n';
        }
    }
    return result;
}
