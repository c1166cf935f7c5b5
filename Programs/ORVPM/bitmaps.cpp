// The bitmaps are drawn rather than stored: seven simple shapes, identical at every start.
#include "bitmaps.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 34;
const QColor kInk(32, 32, 32);

void triangle(QPainter& p, double left, double right, bool pointsRight) {
    QPolygonF t;
    double top = 9, bottom = kHeight - 9, mid = kHeight / 2.0;
    if (pointsRight)
        t << QPointF(left, top) << QPointF(right, mid) << QPointF(left, bottom);
    else
        t << QPointF(right, top) << QPointF(left, mid) << QPointF(right, bottom);
    p.drawPolygon(t);
}

void bar(QPainter& p, double left, double width) {
    p.drawRect(QRectF(left, 9, width, kHeight - 18));
}

}  // namespace

QPixmap ownBitmap(unsigned long id) {
    if (id < 102 || id > 108) return QPixmap();
    QPixmap pm(kWidth, kHeight);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    switch (id) {
        case 102:  // next module: a double triangle before a bar
            triangle(p, 7, 16, true);
            triangle(p, 16, 25, true);
            bar(p, 26, 3);
            break;
        case 103:  // next pattern: a bar before a triangle
            bar(p, 10, 3);
            triangle(p, 15, 26, true);
            break;
        case 104:  // play: a triangle
            triangle(p, 12, 26, true);
            break;
        case 105:  // previous module: a bar before a double triangle pointing left
            bar(p, 8, 3);
            triangle(p, 12, 21, false);
            triangle(p, 21, 30, false);
            break;
        case 106:  // previous pattern: a triangle pointing left before a bar
            triangle(p, 11, 22, false);
            bar(p, 24, 3);
            break;
        case 107:  // stop: a square
            p.drawRect(QRectF(11, 9, 15, 16));
            break;
        case 108:  // pause: two bars
            bar(p, 12, 5);
            bar(p, 20, 5);
            break;
    }
    return pm;
}

QIcon ownIcon() {
    // A quaver on a dark disc.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0));
    p.drawEllipse(QRectF(0, 0, 32, 32));
    p.setBrush(QColor(255, 255, 0));
    p.drawEllipse(QRectF(8, 19, 9, 7));
    p.drawRect(QRectF(15, 6, 2, 17));
    QPainterPath flag;
    flag.moveTo(17, 6);
    flag.cubicTo(22, 9, 25, 12, 22, 17);
    flag.lineTo(21, 16);
    flag.cubicTo(22, 13, 20, 11, 17, 10);
    flag.closeSubpath();
    p.drawPath(flag);
    return QIcon(pm);
}
