// Draws Quillon's two icons, the program icon and its colour-swapped twin, into PNGs of the sizes
// a Linux desktop asks for. Built and run by scripts/make_icons.sh; the PNGs are committed.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <cstdio>

namespace {

// The two main colours: a deep blue and a warm gold, far apart in brightness so that either one
// reads on the other even at 16 pixels, and a tray blink from one picture to the other is plain.
const QColor kBlue(0x1c, 0x4a, 0x8a);
const QColor kGold(0xf4, 0xb9, 0x2e);

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// A rounded tile in `ground` carrying a bold "Q" in `ink` whose tail is an arrow leaving the
// ring: a relay that passes the browser's traffic on.
QImage Draw(int size, const QColor& ground, const QColor& ink) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size, size);

    // Ring and stroke fall on whole pixels at 16, the tray's size, so that the "Q" stays sharp there.
    const double stroke = 0.125;
    const double edge = 1.0 / size;  // one pixel, whatever the size

    QPainterPath tile;
    tile.addRoundedRect(QRectF(edge / 2, edge / 2, 1 - edge, 1 - edge), 0.2, 0.2);
    painter.setPen(QPen(ground.darker(140), edge));
    painter.setBrush(ground);
    painter.drawPath(tile);

    QPen pen(ink, stroke, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(0.4375, 0.4375);
    const double radius = 0.25;
    painter.drawEllipse(centre, radius, radius);

    // The tail: a bar from inside the ring out to the lower right, ending in an arrow head.
    const QPointF from(0.5, 0.5);
    const QPointF to(0.7, 0.7);
    painter.drawLine(from, to);
    QPainterPath head;
    head.moveTo(0.875, 0.875);
    head.lineTo(0.875 - 0.3, 0.875);
    head.lineTo(0.875, 0.875 - 0.3);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(head);
    painter.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_icons <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int size : kSizes) {
        const QString suffix = QString::number(size) + ".png";
        if (!Draw(size, kBlue, kGold).save(folder + "/quillon-" + suffix) ||
            !Draw(size, kGold, kBlue).save(folder + "/quillon-swapped-" + suffix)) {
            std::fprintf(stderr, "draw_icons: cannot write into %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
