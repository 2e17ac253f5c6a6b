// Opens a web page or a mail address with the user's own programs.
#include "shell/url_opener.h"

#include <QDesktopServices>

namespace {

UrlOpener& InstalledOpener() {
    static UrlOpener opener;
    return opener;
}

}  // namespace

bool OpenUrl(const QUrl& url) {
    if (InstalledOpener()) {
        return InstalledOpener()(url);
    }
    return QDesktopServices::openUrl(url);
}

void SetUrlOpener(UrlOpener opener) {
    InstalledOpener() = std::move(opener);
}
