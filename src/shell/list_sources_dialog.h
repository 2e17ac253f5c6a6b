// The list page's web addresses: the address of one list to import now, and the sources that
// "Auto-update proxy list" downloads again every SourcesRefreshHours (added and removed here,
// stored in the settings when the user presses OK).
#pragma once

#include <optional>
#include <string>

class QWidget;

inline constexpr const char* kImportFromAddressItem = "Import from &address...";
inline constexpr const char* kListSourcesItem = "List &sources...";

// Asks for an http:// or https:// address; a text that is none keeps the dialog open with the
// reason shown. Nothing when the user cancels.
std::optional<std::string> AskForListAddress(QWidget* parent);

// Shows the sources; OK stores what the user left there and has the refresh look at it.
void EditListSources(QWidget* parent);
