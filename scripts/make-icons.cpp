// Draws the program icon into resources/ at 16, 32 and 64 pixels.
// Build and run from the repository's root:
//   g++ -std=c++20 -fPIC scripts/make-icons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make-icons
//   QT_QPA_PLATFORM=offscreen /tmp/make-icons resources
// resources/quorlan.svg is the same design for scalable-icon themes.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

static QImage drawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setPen(QPen(QColor("#0b1a2e"), 2));
    p.setBrush(QColor("#1d3557"));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor("#a8dadc"), 5, Qt::SolidLine, Qt::RoundCap));
    for (int r : {16, 28, 40}) p.drawArc(QRectF(12 - r, 52 - r, 2 * r, 2 * r), 0, 90 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#f1faee"));
    p.drawEllipse(QPointF(12, 52), 6, 6);
    p.setPen(QPen(QColor("#f1faee"), 3));
    p.setBrush(QColor("#2a9d3f"));
    p.drawEllipse(QPointF(47, 17), 8, 8);
    return image;
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources");
    for (int size : {16, 32, 64})
        if (!drawIcon(size).save(QStringLiteral("%1/quorlan-%2.png").arg(folder).arg(size))) return 1;
    return 0;
}
