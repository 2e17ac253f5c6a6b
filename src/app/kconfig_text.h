// One value of a KDE configuration file (KConfig's INI dialect, as in kioslaverc), read from and
// written into the file's text with every other line left as it was: where kwriteconfig is not
// installed, the desktop's proxy group is changed here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of `key` in [`group`], its escapes undone; nullopt when the group or key is absent.
std::optional<std::string> KConfigValue(std::string_view text, std::string_view group, std::string_view key);

// `text` with `key` in [`group`] set to `value` (escaped as KConfig writes it), or removed when
// `value` is nullopt. A key that is absent goes after the group's last entry; a group that is
// absent goes at the end.
std::string WithKConfigValue(std::string_view text, std::string_view group, std::string_view key,
                             const std::optional<std::string>& value);
