/*
 * Renders a figure described in points into a pixel image, writes it as PNG, and maps numbers to
 * colours. save_png goes through render, so screen and file share one drawing path. The colour
 * maps hold no state, limit t to 0 ... 1 and treat NaN and infinity as 0.
 */
#include "gui/plots/report_figure.h"

#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace station::gui {

QImage report_figure::render(double dpi) const {
    // At least one pixel, since a QImage of zero size is null and cannot be painted on.
    const int w = std::max(1, static_cast<int>(std::lround(width_in * dpi)));
    const int h = std::max(1, static_cast<int>(std::lround(height_in * dpi)));
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    img.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    img.fill(background);
    if (paint) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // One painter unit becomes one point: at 144 dpi the factor is 2.
        p.scale(dpi / 72.0, dpi / 72.0);
        paint(p);
    }
    return img;
}

bool report_figure::save_png(const QString& path, double dpi) const {
    QImageWriter writer(path, "png");
    return writer.write(render(dpi));
}

QColor jet(double t) {
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
    // Piecewise linear: dark blue, blue, cyan, yellow, red, dark red.
    const auto ramp = [](double x) { return std::clamp(x, 0.0, 1.0); };
    // Each channel is a trapezoid round its own centre (t 0.75, 0.5 and 0.25): t 0 gives (0, 0,
    // 0.5) and t 0.5 gives (0.5, 1, 0.5).
    const double r = ramp(1.5 - std::abs(4 * t - 3));
    const double g = ramp(1.5 - std::abs(4 * t - 2));
    const double b = ramp(1.5 - std::abs(4 * t - 1));
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
}

QColor gray_map(double t) {
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
    return QColor::fromRgbF(static_cast<float>(t), static_cast<float>(t), static_cast<float>(t));
}

QColor viridis(double t) {
    static const double anchors[][3] = {{0.267, 0.005, 0.329}, {0.283, 0.141, 0.458}, {0.254, 0.265, 0.530},
                                        {0.207, 0.372, 0.553}, {0.164, 0.471, 0.558}, {0.128, 0.567, 0.551},
                                        {0.135, 0.659, 0.518}, {0.267, 0.749, 0.441}, {0.478, 0.821, 0.318},
                                        {0.741, 0.873, 0.150}, {0.993, 0.906, 0.144}};
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * 10;
    // At t 1 the scaled value is 10; holding k at 9 keeps k + 1 inside the eleven anchors, and u 1
    // then yields the last one.
    const int k = std::min(9, static_cast<int>(t));
    const double u = t - k;
    const auto mix = [&](int c) { return static_cast<float>(anchors[k][c] + (anchors[k + 1][c] - anchors[k][c]) * u); };
    return QColor::fromRgbF(mix(0), mix(1), mix(2));
}

}  // namespace station::gui
