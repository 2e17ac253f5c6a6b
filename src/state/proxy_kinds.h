// What PROXY.DAT cannot say about a proxy: its kind (an HTTP proxy or a SOCKS one) and the user
// name and password it asks for. PROXY.DAT keeps its layout byte for byte, so that older lists and
// older readers keep working; this lives beside it in PROXY.KINDS, one text line per host and
// port, readable by its owner only. A proxy that is plain HTTP without credentials has no entry:
// a list of millions costs only what its other proxies cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/proxy_record.h"

inline constexpr const char* kKindsFileName = "PROXY.KINDS";

// socks4a and socks5h hand the target's name to the proxy; socks4 and socks5 resolve it first.
enum class ProxyKind : uint8_t { Http, Socks4, Socks4a, Socks5, Socks5h };

// "http", "socks4", "socks4a", "socks5", "socks5h".
const char* ProxyKindName(ProxyKind kind);
// The kind of a name as ProxyKindName writes it; false for any other text.
bool ProxyKindFromName(std::string_view name, ProxyKind& kind);

struct ProxyAccess {
    ProxyKind kind = ProxyKind::Http;
    std::string user;
    std::string password;

    bool HasCredentials() const { return !user.empty() || !password.empty(); }
    // Plain HTTP without credentials: what a proxy without an entry is.
    bool Plain() const { return kind == ProxyKind::Http && !HasCredentials(); }
    bool operator==(const ProxyAccess&) const = default;
};

// What a list, a table or an activity line may show of a proxy's access: the kind for a SOCKS
// proxy, and the user name, never the password. "" for a plain proxy; "socks5", "alice",
// "socks5 alice". Control characters print as '?'.
std::string AccessLabel(const ProxyAccess& access);

// The value of a Proxy-Authorization field for `user` and `password`: "Basic " and their base64.
std::string BasicAuthorization(std::string_view user, std::string_view password);

// One line of the companion file.
struct KindEntry {
    std::string host;  // as the record has it
    int32_t port = 0;
    ProxyAccess access;
};

// The companion file's text: a header line, then one line per entry of kind, host, port, user and
// password, separated by blanks, each field escaped so that any byte survives ("-" for an empty
// one).
std::string EncodeKindEntries(const std::vector<KindEntry>& entries);
// Reads the text into `entries`; returns the number of lines that could not be read (left out).
// A text without the header line is one bad line and gives no entry.
std::size_t DecodeKindEntries(std::string_view text, std::vector<KindEntry>& entries);

// The process-wide entries, keyed by host (without regard to case) and port. Their lock is taken
// after the list lock, never before it.

// The access of the proxy at host and port; plain when it has no entry.
ProxyAccess ProxyAccessOf(const char* host, int32_t port);
// Sets the entry of host and port; a plain `access` removes it.
void SetProxyAccess(const char* host, int32_t port, const ProxyAccess& access);
// Drops the entries that no record of the list has any more. The list lock held. Costs nothing
// while there are no entries.
void DropAccessOfGoneRecords(const ProxyRecord* records, int32_t count);
// The entries of the records of the list, once each, in list order. The list lock held.
std::vector<KindEntry> AccessEntriesOf(const ProxyRecord* records, int32_t count);
// Replaces every entry (a load).
void ReplaceProxyAccess(const std::vector<KindEntry>& entries);
std::size_t ProxyAccessEntries();
// Forgets every entry.
void ClearProxyAccess();
