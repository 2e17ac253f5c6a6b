// The installer's screen without a display.
#include "installer/installer_ui.h"

#include <cstdio>

void PrintError(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kErrorCaption, text.c_str());
    std::fflush(stderr);
}

InstallerUi TextOnlyUi() {
    return InstallerUi{[](int) {}, [] {}, PrintError};
}
