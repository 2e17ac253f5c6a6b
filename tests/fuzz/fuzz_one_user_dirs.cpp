// user-dirs.dirs, where setup learns the desktop folder: whatever the file holds, the folder read
// from it is an absolute path without a trailing '/', and the desktop entry in it is a path that
// the install log carries unchanged (setup writes it with "%s\n", and uninstall removes only what
// it reads back), so that setup never writes one file and logs another.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "installer/folders.h"
#include "installer/install_log.h"
#include "installer/setup_items.h"

namespace {

void CheckFolder(const std::optional<std::string>& folder) {
    if (!folder) {
        return;
    }
    FUZZ_CHECK(!folder->empty() && folder->front() == '/');
    FUZZ_CHECK(*folder == "/" || folder->back() != '/');
    const std::string item = DesktopEntryItem(*folder);
    // The file system and "%s" both end a path at its first zero byte.
    FUZZ_CHECK(item.find('\0') == std::string::npos);
    FUZZ_CHECK(ParseInstallLog(item + "\n") == std::vector<std::string>{item});
}

}  // namespace

void FuzzOneUserDirs(const uint8_t* data, std::size_t size) {
    HeapCopy text(data, size);
    const std::optional<std::string> withHome =
        DesktopFolderFromUserDirs(text.view(), std::string("/home/fuzz"));
    CheckFolder(withHome);
    const std::optional<std::string> withoutHome = DesktopFolderFromUserDirs(text.view(), std::nullopt);
    CheckFolder(withoutHome);
    if (withHome || withoutHome) {
        FUZZ_CHECK(text.view().find("XDG_DESKTOP_DIR") != std::string_view::npos);
    }
}
