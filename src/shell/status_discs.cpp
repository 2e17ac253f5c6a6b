// The status discs, drawn rather than loaded: a shaded disc with a darker rim and a small
// highlight, so that the three colours read apart also on a selected row.
#include "shell/status_discs.h"

#include <QPainter>
#include <QRadialGradient>

namespace {

constexpr int kDiscSize = 16;

QPixmap Disc(const QColor& colour) {
    // Drawn at the screen's scale would need the widget; twice the size keeps it smooth anywhere.
    const qreal scale = 2.0;
    QPixmap pixmap(qRound(kDiscSize * scale), qRound(kDiscSize * scale));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(2.0, 2.0, kDiscSize - 4.0, kDiscSize - 4.0);
    QRadialGradient shade(bounds.center() - QPointF(2.0, 2.0), bounds.width() * 0.75);
    shade.setColorAt(0.0, colour.lighter(160));
    shade.setColorAt(0.6, colour);
    shade.setColorAt(1.0, colour.darker(130));
    painter.setBrush(shade);
    painter.setPen(QPen(colour.darker(170), 1.0));
    painter.drawEllipse(bounds);
    return pixmap;
}

}  // namespace

StatusDisc DiscOf(const ProxyRecord& record) {
    if (!record.responding) {
        return StatusDisc::Red;
    }
    return record.enabled ? StatusDisc::Green : StatusDisc::Grey;
}

StatusDiscs::StatusDiscs()
    : discs_{Disc(QColor(0xd0, 0x20, 0x20)), Disc(QColor(0x20, 0xa8, 0x30)), Disc(QColor(0x98, 0x98, 0x98))} {
}
