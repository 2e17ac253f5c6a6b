// The "Proxy servers list" page.
#include "shell/servers_page.h"

ServersPage::ServersPage(QWidget* parent) : QWidget(parent) {}
