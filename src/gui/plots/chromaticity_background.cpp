#include "gui/plots/chromaticity_background.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "colorimetry/locus.h"

namespace station::gui {

namespace {

double srgb_encode(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

QPainterPath locus_path(QSize size) {
    const double sx = size.width() / chromaticity_picture_x_max;
    const double sy = size.height() / chromaticity_picture_y_max;
    QPainterPath path;
    bool first = true;
    for (const auto& p : colorimetry::spectral_locus_xy()) {
        const QPointF q(p.x * sx, (chromaticity_picture_y_max - p.y) * sy);
        if (first)
            path.moveTo(q);
        else
            path.lineTo(q);
        first = false;
    }
    path.closeSubpath();  // the purple line
    return path;
}

QImage render(diagram_look look, QSize size) {
    QImage colours(size, QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < size.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(colours.scanLine(row));
        const double y = chromaticity_picture_y_max * (1.0 - (row + 0.5) / size.height());
        for (int col = 0; col < size.width(); ++col) {
            const double x = chromaticity_picture_x_max * (col + 0.5) / size.width();
            line[col] = chromaticity_display_colour(x, y);
        }
    }
    // Keep only what lies inside the locus, with a smooth edge.
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(locus_path(size), Qt::white);
    }
    {
        QPainter p(&colours);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
    }
    QImage out(size, QImage::Format_RGB32);
    out.fill(look == diagram_look::dark ? Qt::black : Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, colours);
    return out;
}

}  // namespace

QRgb chromaticity_display_colour(double x, double y) {
    if (y <= 1e-6) return qRgb(0, 0, 0);
    const double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    double b = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    r = std::max(r, 0.0);
    g = std::max(g, 0.0);
    b = std::max(b, 0.0);
    const double m = std::max({r, g, b});
    if (m <= 0) return qRgb(0, 0, 0);
    const auto byte = [m](double c) { return static_cast<int>(std::lround(255.0 * srgb_encode(c / m))); };
    return qRgb(byte(r), byte(g), byte(b));
}

const QImage& chromaticity_picture(diagram_look look, QSize size) {
    static std::map<std::pair<int, std::pair<int, int>>, QImage> cache;
    const auto key = std::make_pair(static_cast<int>(look), std::make_pair(size.width(), size.height()));
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, render(look, size)).first;
    return it->second;
}

}  // namespace station::gui
