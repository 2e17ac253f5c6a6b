// The options dialog's "Proxy servers list" page, where the user keeps the list of proxies.
#pragma once

#include <QWidget>

class ServersPage : public QWidget {
public:
    explicit ServersPage(QWidget* parent = nullptr);
};
