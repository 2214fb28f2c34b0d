/*
 * Picks the tint of an alarmed grid row and paints the two 16 pixel marks for a row's cells. The
 * functions share no state and cache nothing, so each call for a mark paints a new picture.
 * QPixmap needs a running QGuiApplication, so neither mark can be made before that exists.
 */
#include "ui/GridRowLook.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorlan {

RowColours rowColours(RowAlarm alarm, const QPalette& palette) {
    // Both colours are then default QColor values, which are invalid; isValid() tells a plain row
    // from a tinted one.
    if (alarm == RowAlarm::None) return {};
    const bool darkBase = palette.color(QPalette::Base).lightness() < 128;
    const bool down = alarm == RowAlarm::Down;
    // Pale tints stay light enough for dark text, deep ones dark enough for light text.
    const QColor tint = darkBase ? (down ? QColor(0x7a, 0x1c, 0x1c) : QColor(0x6b, 0x4a, 0x00))
                                 : (down ? QColor(0xf6, 0xc6, 0xc2) : QColor(0xfd, 0xe2, 0xa4));
    return {tint, palette.color(QPalette::Text)};
}

QIcon degradedMark() {
    constexpr int kSize = 16;
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(kSize / 2.0, 1);
    triangle.lineTo(kSize - 1, kSize - 1);
    triangle.lineTo(1, kSize - 1);
    triangle.closeSubpath();
    p.fillPath(triangle, QColor(0xf0, 0xa0, 0x00));
    p.setPen(QPen(Qt::black, 1));
    p.drawPath(triangle);
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(QPointF(kSize / 2.0, 5.5), QPointF(kSize / 2.0, 10.5));
    p.drawPoint(QPointF(kSize / 2.0, 13));
    // Painting has to end before the icon takes the pixmap, which must not be copied while a
    // painter is active on it.
    p.end();
    return QIcon(picture);
}

QIcon heldMark() {
    constexpr int kSize = 16;
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x4a, 0x5a, 0x78);
    QPainterPath bell;
    bell.moveTo(3, 12);
    bell.cubicTo(4.5, 10.5, 4, 8, 4.5, 6.5);
    bell.cubicTo(5, 3, 11, 3, 11.5, 6.5);
    bell.cubicTo(12, 8, 11.5, 10.5, 13, 12);
    bell.closeSubpath();
    p.fillPath(bell, ink);
    p.setBrush(ink);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(8, 13.5), 1.6, 1.6);
    // The stroke has a light edge so that it reads on the red of a DOWN row too.
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2.5, 2.5), QPointF(13.5, 14));
    // Drawn over the white line of width 3.2, this one of 1.6 leaves 0.8 of white on either side.
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2.5, 2.5), QPointF(13.5, 14));
    p.end();
    return QIcon(picture);
}

}  // namespace quorlan
