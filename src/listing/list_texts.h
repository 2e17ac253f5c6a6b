// The list commands' own texts. The core returns what happened and the front ends show these,
// so that no message waits for the user while the list lock is held.
#pragma once

#include <cstdint>
#include <string>

// Refusals while a check-all batch runs.
inline constexpr const char* kCantAddText = "Can't add, wait for servers testing to finish...";
inline constexpr const char* kCantEditText = "Can't edit, wait for servers testing to finish...";
inline constexpr const char* kCantDoItText = "Can't do it, wait for servers testing to finish...";
inline constexpr const char* kCantImportText = "Can't import, wait for servers testing to finish...";
inline constexpr const char* kCantExportText = "Can't export, wait for servers testing to finish...";

inline constexpr const char* kSelectServerFirstText = "You need to select a proxy server first!";

// Confirmations (OK and Cancel; only OK goes on).
inline constexpr const char* kConfirmDeleteSelectedText =
    "Are you sure you want to delete all selected servers?";
inline constexpr const char* kConfirmDeleteNonRespondingText =
    "Are you sure you want to delete all non-responding servers?";
inline constexpr const char* kConfirmDeleteNonAnonymousText =
    "Are you sure you want to delete all non-anonymous servers?";

// The results of "Delete duplicate servers".
inline constexpr const char* kDuplicatesRemovedFormat = "%d duplicate servers have been removed";
inline constexpr const char* kNoDuplicatesText = "No duplicate servers found";

// Import and export. The two file texts go through the network error report.
inline constexpr const char* kCantOpenFormat = "Can't open %s";
inline constexpr const char* kCantCreateFormat = "Can't create %s";
inline constexpr const char* kNeedCheckAllText =
    "You need to press [Check all] to start using newly imported servers";
inline constexpr const char* kImportDefaultName = "proxy.txt";
inline constexpr const char* kExportAllDefaultName = "proxy_all.txt";
inline constexpr const char* kExportAnonymousDefaultName = "proxy_anon.txt";
inline constexpr const char* kTextFileExtension = "txt";
inline constexpr const char* kTextFileFilters = "Text files (*.txt)|*.txt|All Files (*.*)|*.*||";

// The single test's wait box.
inline constexpr const char* kTestingProxyFormat = "Testing proxy server: %s\nPlease, stand by...";

// The name resolution's progress dialog.
inline constexpr const char* kResolvingText = "Resolving names, please wait...";
inline constexpr const char* kResolvingProgressFormat = "Resolving names (%d/%d), please wait...";
inline constexpr const char* kAbortingText = "Aborting, please wait...";

// The texts above with their blanks filled.
std::string CantOpenText(const std::string& path);
std::string CantCreateText(const std::string& path);
std::string DuplicatesResultText(int32_t removed);  // kNoDuplicatesText for 0
std::string TestingProxyText(const std::string& host);
std::string ResolvingProgressText(int32_t current, int32_t total);

// What the import and export say when a file fails after it was opened, or the list cannot take
// what the file holds; these situations have no text of their own in the page.
std::string CantReadText(const std::string& path);
std::string CantWriteText(const std::string& path);
std::string TooManyText(const std::string& path, int64_t wouldHold, int32_t limit);
std::string NoMemoryText(const std::string& path);
