// Importing a proxy list from a web address: the list is downloaded directly (never through the
// user's proxies) and its bytes go through the import as a file's would.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "listing/list_import.h"

// The import's own size limit for a download: a list of kMaxProxies proxies in their plain form
// takes about this much, and no list that the import could take is larger. A download that
// announces or sends more stops at once.
inline constexpr int64_t kListDownloadMaxBytes = int64_t{kMaxProxies} * 32;
// The longest a whole download may take, and the longest it may wait for any byte.
inline constexpr std::chrono::seconds kListDownloadTimeLimit{120};
inline constexpr std::chrono::seconds kListDownloadStallLimit{30};
// Redirects followed before the download gives up.
inline constexpr int kListDownloadMaxRedirects = 5;

enum class DownloadStatus {
    Done,          // downloaded whole and imported: see import
    BadAddress,    // not an http:// or https:// address with a host
    Failed,        // unreachable, TLS, HTTP status, redirects, time: message says which
    TooLarge,      // more than the size limit was announced or sent
    Truncated,     // the body ended before the length the server announced
    Canceled,      // the progress callback asked to stop
    ImportFailed,  // downloaded, but the import refused (import.status says why)
};

struct DownloadOutcome {
    DownloadStatus status = DownloadStatus::Done;
    std::string message;  // the user's sentence for every status but Done and Canceled
    ImportOutcome import;
    int64_t bytes = 0;  // body bytes received
};

struct DownloadLimits {
    int64_t maxBytes = kListDownloadMaxBytes;
    std::chrono::milliseconds timeLimit = kListDownloadTimeLimit;
    std::chrono::milliseconds stallLimit = kListDownloadStallLimit;
};

// Makes the QCoreApplication that downloads need when the process has none (the terminal front
// end and the list verbs). Call on the main thread before any download starts.
void EnsureCoreApplication();

// Whether `text` is meant as a web address rather than a file name: it starts with http:// or
// https:// (in any case).
bool IsListAddress(const std::string& text);

// Told the bytes received so far and the total the server announced (-1 when it said none);
// returns false to stop the download.
using DownloadProgress = std::function<bool(int64_t received, int64_t total)>;

// Downloads `address` and imports its lines in `mode`, in the calling thread, which runs an event
// loop of its own meanwhile (the desktop's window keeps being drawn; a thread without Qt events
// works too). The process must have a QCoreApplication. The connection goes directly, TLS is
// checked against the system's authorities and those of the file that SSL_CERT_FILE names, up to
// kListDownloadMaxRedirects redirects are followed (never from https to http). Whatever fails,
// the list is left as it was. With `addedEndpoints`, the "host:port" of each appended record.
DownloadOutcome ImportFromAddress(const std::string& address, ImportMode mode,
                                  const DownloadProgress& progress = {},
                                  std::vector<std::string>* addedEndpoints = nullptr,
                                  const DownloadLimits& limits = {});
