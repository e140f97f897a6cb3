#include "gui/gonio/gonio_picture.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace station::gui {

QImage draw_gonio_picture() {
    QImage img(334, 400, QImage::Format_ARGB32);
    img.fill(QColor(0x21, 0x21, 0x21));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor steel(0x9a, 0xa3, 0xad), dark(0x4d, 0x4d, 0x4d), accent(0x1f, 0x6a, 0xa5), lamp(0xff, 0xd2, 0x4a);
    // Base and column.
    p.setPen(Qt::NoPen);
    p.setBrush(dark);
    p.drawRoundedRect(QRectF(37, 350, 260, 26), 6, 6);
    p.setBrush(steel);
    p.drawRect(QRectF(152, 150, 30, 200));
    // Gamma arm (yoke) around its pivot.
    p.setPen(QPen(steel, 12, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(77, 60, 180, 180), 200 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(QPointF(167, 150), 16, 16);
    // C head with the luminaire.
    p.setBrush(dark);
    p.drawRoundedRect(QRectF(127, 40, 80, 40), 8, 8);
    p.setBrush(lamp);
    p.drawEllipse(QRectF(142, 78, 50, 22));
    // Bench rail (Z) with its carriage.
    p.setBrush(steel);
    p.drawRect(QRectF(20, 330, 294, 8));
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(220, 316, 50, 16), 4, 4);
    // Axis labels.
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QPointF(222, 66), QStringLiteral("C"));
    p.drawText(QPointF(262, 170), QStringLiteral("γ"));
    p.drawText(QPointF(284, 310), QStringLiteral("Z"));
    return img;
}

}  // namespace station::gui
