// The status discs of the proxy list: red for a proxy that does not respond, green for one that
// responds and is enabled, grey for one that responds and is disabled.
#pragma once

#include <QPixmap>
#include <array>

#include "state/proxy_record.h"

enum class StatusDisc { Red, Green, Grey };

// Which disc a record shows. A record that does not respond shows red whether or not it is
// enabled.
StatusDisc DiscOf(const ProxyRecord& record);

// The three discs, 16 x 16 on a transparent ground, drawn once for a view that shows many rows.
// Needs the application to exist.
class StatusDiscs {
public:
    StatusDiscs();
    const QPixmap& operator[](StatusDisc disc) const { return discs_[static_cast<int>(disc)]; }

private:
    std::array<QPixmap, 3> discs_;
};
