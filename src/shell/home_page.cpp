// The product's home page.
#include "shell/home_page.h"

#include "shell/url_opener.h"

QUrl HomePageUrl() {
    return QUrl();
}

bool OpenHomePage() {
    return OpenUrl(HomePageUrl());
}
