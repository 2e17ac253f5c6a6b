// Kinds and credentials of the proxies.
#include "state/proxy_kinds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "state/hex_digit.h"

namespace {

constexpr std::string_view kHeader = "# quillon proxy kinds 1";

struct KindName {
    ProxyKind kind;
    const char* name;
};
constexpr std::array<KindName, 5> kKindNames = {{{ProxyKind::Http, "http"},
                                                 {ProxyKind::Socks4, "socks4"},
                                                 {ProxyKind::Socks4a, "socks4a"},
                                                 {ProxyKind::Socks5, "socks5"},
                                                 {ProxyKind::Socks5h, "socks5h"}}};

bool Unescaped(unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '~' || c == '-';
}

void AppendEscaped(std::string& out, std::string_view field) {
    if (field.empty()) {
        out += '-';
        return;
    }
    if (field == "-") {
        out += "%2D";
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (Unescaped(byte)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
}

// The field as AppendEscaped wrote it; false for anything it would not have written.
bool Unescape(std::string_view field, std::string& out) {
    out.clear();
    if (field == "-") {
        return true;
    }
    if (field.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '%') {
            if (!Unescaped(static_cast<unsigned char>(c))) {
                return false;
            }
            out += c;
            continue;
        }
        if (i + 2 >= field.size()) {
            return false;
        }
        const int high = HexDigitValue(field[i + 1]);
        const int low = HexDigitValue(field[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

bool ReadLine(std::string_view line, KindEntry& entry) {
    std::array<std::string_view, 5> fields;
    std::size_t n = 0;
    for (;;) {
        const std::size_t blank = line.find(' ');
        if (n == fields.size()) {
            return false;  // more fields than a line has
        }
        fields[n++] = line.substr(0, blank);
        if (blank == std::string_view::npos) {
            break;
        }
        line.remove_prefix(blank + 1);
    }
    std::string port;
    if (n != fields.size() || !ProxyKindFromName(fields[0], entry.access.kind) ||
        !Unescape(fields[1], entry.host) || entry.host.empty() || !Unescape(fields[2], port) ||
        !Unescape(fields[3], entry.access.user) || !Unescape(fields[4], entry.access.password)) {
        return false;
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    entry.port = std::stoi(port);
    return entry.port <= 65535 && entry.host.size() < sizeof ProxyRecord{}.host;
}

std::string Key(std::string_view host, int32_t port) {
    std::string key;
    key.reserve(host.size() + 7);
    for (char c : host) {
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    key += ':';
    key += std::to_string(port);
    return key;
}

std::string KeyOf(const ProxyRecord& record) {
    return Key(std::string_view(record.host, strnlen(record.host, sizeof record.host)), record.port);
}

// Never destroyed: relay threads may look up a proxy while the process ends.
struct Store {
    std::mutex mutex;
    std::unordered_map<std::string, KindEntry> entries;
};
Store& TheStore() {
    static Store* store = new Store;
    return *store;
}

}  // namespace

const char* ProxyKindName(ProxyKind kind) {
    for (const KindName& name : kKindNames) {
        if (name.kind == kind) {
            return name.name;
        }
    }
    return "http";
}

bool ProxyKindFromName(std::string_view text, ProxyKind& kind) {
    for (const KindName& name : kKindNames) {
        if (text == name.name) {
            kind = name.kind;
            return true;
        }
    }
    return false;
}

std::string AccessLabel(const ProxyAccess& access) {
    std::string label = access.kind == ProxyKind::Http ? "" : ProxyKindName(access.kind);
    if (!access.user.empty()) {
        if (!label.empty()) {
            label += ' ';
        }
        for (char c : access.user) {
            const auto byte = static_cast<unsigned char>(c);
            label += byte < 0x20 || byte == 0x7f ? '?' : c;
        }
    }
    return label;
}

std::string EncodeKindEntries(const std::vector<KindEntry>& entries) {
    std::string text(kHeader);
    text += '\n';
    for (const KindEntry& entry : entries) {
        text += ProxyKindName(entry.access.kind);
        text += ' ';
        AppendEscaped(text, entry.host);
        text += ' ';
        text += std::to_string(entry.port);
        text += ' ';
        AppendEscaped(text, entry.access.user);
        text += ' ';
        AppendEscaped(text, entry.access.password);
        text += '\n';
    }
    return text;
}

std::size_t DecodeKindEntries(std::string_view text, std::vector<KindEntry>& entries) {
    entries.clear();
    std::size_t bad = 0;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (first) {
            first = false;
            if (line != kHeader) {
                return 1;
            }
            continue;
        }
        if (line.empty()) {
            continue;
        }
        KindEntry entry;
        if (ReadLine(line, entry)) {
            entries.push_back(std::move(entry));
        } else {
            ++bad;
        }
    }
    return first ? 1 : bad;
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain;
    plain.reserve(user.size() + 1 + password.size());
    plain.append(user).append(1, ':').append(password);
    std::string value = "Basic ";
    for (std::size_t at = 0; at < plain.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, plain.size() - at);
        uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            group = group << 8 | (i < count ? static_cast<unsigned char>(plain[at + i]) : 0u);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            value += i <= count ? kDigits[(group >> (18 - 6 * i)) & 63] : '=';
        }
    }
    return value;
}

ProxyAccess ProxyAccessOf(const char* host, int32_t port) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    if (store.entries.empty()) {
        return {};
    }
    auto found = store.entries.find(Key(host, port));
    return found == store.entries.end() ? ProxyAccess{} : found->second.access;
}

void SetProxyAccess(const char* host, int32_t port, const ProxyAccess& access) {
    Store& store = TheStore();
    std::string key = Key(host, port);
    std::lock_guard lock(store.mutex);
    if (access.Plain()) {
        store.entries.erase(key);
        return;
    }
    KindEntry& entry = store.entries[std::move(key)];
    entry.host = host;
    entry.port = port;
    entry.access = access;
}

void DropAccessOfGoneRecords(const ProxyRecord* records, int32_t count) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    if (store.entries.empty()) {
        return;
    }
    std::unordered_set<std::string> held;
    for (int32_t i = 0; i < count; ++i) {
        std::string key = KeyOf(records[i]);
        if (store.entries.count(key) != 0) {
            held.insert(std::move(key));
        }
    }
    std::erase_if(store.entries, [&held](const auto& entry) { return held.count(entry.first) == 0; });
}

std::vector<KindEntry> AccessEntriesOf(const ProxyRecord* records, int32_t count) {
    std::vector<KindEntry> written;
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    if (store.entries.empty()) {
        return written;
    }
    std::unordered_set<std::string> done;
    for (int32_t i = 0; i < count; ++i) {
        std::string key = KeyOf(records[i]);
        auto found = store.entries.find(key);
        if (found != store.entries.end() && done.insert(std::move(key)).second) {
            written.push_back(found->second);
        }
    }
    return written;
}

void ReplaceProxyAccess(const std::vector<KindEntry>& entries) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.entries.clear();
    for (const KindEntry& entry : entries) {
        if (!entry.access.Plain()) {
            store.entries[Key(entry.host, entry.port)] = entry;
        }
    }
}

std::size_t ProxyAccessEntries() {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    return store.entries.size();
}

void ClearProxyAccess() {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.entries.clear();
}
