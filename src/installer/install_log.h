// The install log uninstall.dat: one absolute path per line in the order of creation; a line that
// ends in '/' names a folder.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installer_ui.h"

inline constexpr const char* kInstallLogName = "uninstall.dat";

// Appends `path` as a line and flushes it, so that an interrupted setup leaves a log of all it
// attempted; then paces the progress bar by one step.
void LogInstalledPath(const std::string& path, std::FILE* log, const InstallerUi& ui);

// The paths of a log's text: trailing spaces, tabs, carriage returns and line feeds are removed
// from every line, and lines left empty are skipped. A line is read whole, however long.
std::vector<std::string> ParseInstallLog(std::string_view text);

// The paths of the log file at `path`; nullopt when it cannot be opened.
std::optional<std::vector<std::string>> ReadInstallLog(const std::string& path);
