/*
 * Draws the emblem shared by the logo and the window icon, and the text that only the logo
 * carries. Both entry points start from a transparent image and hand draw_emblem a box; the emblem
 * takes its sizes from the box's width, so the box should be square. The logo needs a running
 * QGuiApplication, because it draws text.
 */
#include "gui/app/logo.h"

#include <QConicalGradient>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "gui/app/spectrum_strip.h"

namespace station::gui {

namespace {

// The ring: a conical gradient through the visible colours, 400 ... 700 nm.
QConicalGradient spectrum_gradient(QPointF centre) {
    QConicalGradient g(centre, 90);
    // Stops lie 10 nm apart, so i = 15 puts 550 nm at 0.5, opposite the start at the top.
    for (int i = 0; i <= 30; ++i) {
        const double nm = 400 + 10.0 * i;
        g.setColorAt(i / 30.0, wavelength_colour(nm));
    }
    // Replaces the 700 nm stop the loop set at 1.0: the ring ends in its starting colour and
    // closes without a seam.
    g.setColorAt(1.0, wavelength_colour(400));
    return g;
}

void draw_emblem(QPainter& p, QRectF box) {
    const QPointF c = box.center();
    const double r = box.width() / 2;
    // The pen straddles the 0.8 r circle, so the ring covers 0.72 r to 0.88 r and stays inside the
    // box.
    QPen ring(QBrush(spectrum_gradient(c)), r * 0.16);
    ring.setCapStyle(Qt::FlatCap);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r * 0.8, r * 0.8);
    // The light source: a white core fading into violet.
    QRadialGradient glow(c, r * 0.55);
    glow.setColorAt(0.0, QColor(255, 255, 255));
    glow.setColorAt(0.35, QColor(235, 225, 255));
    // Alpha reaches 0 exactly at the radius of the ellipse drawn below, so the glow has no visible
    // edge.
    glow.setColorAt(1.0, QColor(166, 123, 223, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, r * 0.55, r * 0.55);
    // A prism-like triangle splitting the light.
    QPainterPath tri;
    tri.moveTo(c.x(), c.y() - r * 0.32);
    tri.lineTo(c.x() + r * 0.28, c.y() + r * 0.2);
    tri.lineTo(c.x() - r * 0.28, c.y() + r * 0.2);
    tri.closeSubpath();
    p.setBrush(QColor(20, 20, 30, 220));
    p.setPen(QPen(QColor(255, 255, 255, 200), r * 0.03));
    p.drawPath(tri);
}

}  // namespace

QImage draw_logo(int side) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    draw_emblem(p, QRectF(s * 0.25, s * 0.06, s * 0.5, s * 0.5));
    QFont word(QStringLiteral("Roboto"));
    word.setPixelSize(static_cast<int>(s * 0.17));
    word.setWeight(QFont::Black);
    word.setLetterSpacing(QFont::PercentageSpacing, 112);
    p.setFont(word);
    p.setPen(QColor(240, 240, 245));
    p.drawText(QRectF(0, s * 0.58, s, s * 0.2), Qt::AlignCenter, QStringLiteral("TARVIK"));
    QFont sub(QStringLiteral("Roboto"));
    // The size is truncated to whole pixels, and Qt needs at least 1: side 17 gives 1.02, hence 1,
    // while 16 gives 0.
    sub.setPixelSize(static_cast<int>(s * 0.06));
    sub.setLetterSpacing(QFont::PercentageSpacing, 140);
    p.setFont(sub);
    p.setPen(QColor(166, 123, 223));
    p.drawText(QRectF(0, s * 0.79, s, s * 0.1), Qt::AlignCenter, QStringLiteral("SPECTROMETER"));
    return img;
}

QImage draw_app_icon(int side) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(17, 17, 17));
    p.drawRoundedRect(QRectF(0, 0, side, side), side * 0.18, side * 0.18);
    draw_emblem(p, QRectF(side * 0.06, side * 0.06, side * 0.88, side * 0.88));
    return img;
}

}  // namespace station::gui
