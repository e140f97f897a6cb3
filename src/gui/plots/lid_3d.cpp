/*
 * Draws a light distribution as a wire model of its photometric solid. Building the figure samples
 * the dense grid into straight 3D segments, and the paint closure later rotates, fits, depth-sorts
 * and draws them. The closure shares ownership of the segments and holds copies of the angles and
 * page size, so the grid may be gone by the time of painting. A grid with inconsistent sizes, or
 * one whose intensities are all zero, yields a figure in which no lines are drawn.
 */
#include "gui/plots/lid_3d.h"

#include <QMatrix4x4>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace station::gui {

// Spherical to Cartesian with the intensity as radius. For I = 100, gamma 0 gives (0, 0, -100),
// gamma 90 at C 0 gives (100, 0, 0) and gamma 180 gives (0, 0, 100).
QVector3D solid_point(double c_deg, double gamma_deg, double intensity) {
    const double c = c_deg * std::numbers::pi / 180, g = gamma_deg * std::numbers::pi / 180;
    return {static_cast<float>(intensity * std::sin(g) * std::cos(c)), static_cast<float>(intensity * std::sin(g) * std::sin(c)),
            static_cast<float>(-intensity * std::cos(g))};
}

report_figure plot_3d_lid(const report::dense_grid& d, double elevation, double azimuth) {
    struct segment {
        QVector3D a, b;
    };
    auto segs = std::make_shared<std::vector<segment>>();
    float reach = 0;
    // The size test protects the indexing below, which needs one intensity for every pair of C and
    // gamma.
    if (!d.gamma.empty() && !d.c.empty() && d.intensity.size() == d.c.size() * d.gamma.size()) {
        const std::size_t ng = d.gamma.size(), nc = d.c.size();
        const auto point = [&](std::size_t ci, std::size_t gi) {
            return solid_point(d.c[ci], d.gamma[gi], d.intensity[d.at(ci, gi)]);
        };
        // Spreads the lines evenly from the first index to the last, both included. With 181 gamma
        // values, k = 1 gives 7.5, rounded to 8, and k = 24 gives 180.
        const auto pick = [](std::size_t n, int k) {
            return std::min(n - 1, static_cast<std::size_t>(std::lround(static_cast<double>(n - 1) * k / (lid_3d_lines - 1))));
        };
        // Lines of constant C run along gamma; lines of constant gamma close round C.
        for (int k = 0; k < lid_3d_lines; ++k) {
            // Here the last index is not aimed for, because the C planes close into a circle: 360
            // planes give 0, 14, 28 and so on up to 345. With fewer than 25 planes some are drawn
            // twice.
            const std::size_t ci = std::min(nc - 1, nc * static_cast<std::size_t>(k) / lid_3d_lines);
            // One chord spans 20 gamma samples, and the last is shortened to end on the final
            // sample.
            for (std::size_t gi = 0; gi + 1 < ng; gi += 20) segs->push_back({point(ci, gi), point(ci, std::min(ng - 1, gi + 20))});
            const std::size_t gi = pick(ng, k);
            // The modulo joins the last plane back to the first, which closes the ring.
            for (std::size_t cj = 0; cj < nc; ++cj) segs->push_back({point(cj, gi), point((cj + 1) % nc, gi)});
        }
        for (const auto& s : *segs) reach = std::max({reach, s.a.length(), s.b.length()});
    }
    report_figure fig;
    fig.width_in = 6;
    fig.height_in = 6;
    fig.background = Qt::white;
    // Width and height are captured here, so the figure size must be set before this line.
    fig.paint = [segs, reach, elevation, azimuth, w = fig.width_pt(), h = fig.height_pt()](QPainter& p) {
        if (segs->empty() || !(reach > 0)) return;
        QMatrix4x4 view;
        // QMatrix4x4 multiplies each new rotation on the right, so the azimuth turn below acts on
        // a point first and this tilt second. Swapping them changes the view.
        view.rotate(static_cast<float>(-(90 - elevation)), 1, 0, 0);  // z up on the page, tilted by the elevation
        view.rotate(static_cast<float>(-azimuth), 0, 0, 1);
        // The projection fitted into 90 % of the figure, centred on its own extent.
        std::vector<std::pair<QVector3D, QVector3D>> projected;
        projected.reserve(segs->size());
        float x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        for (const auto& s : *segs) {
            const QVector3D a = view.map(s.a), b = view.map(s.b);
            for (const QVector3D& q : {a, b}) {
                x0 = std::min(x0, q.x());
                x1 = std::max(x1, q.x());
                y0 = std::min(y0, q.y());
                y1 = std::max(y1, q.y());
            }
            projected.emplace_back(a, b);
        }
        // The floor avoids a division by zero when the projection shrinks to one point.
        const double span = std::max({static_cast<double>(x1 - x0), static_cast<double>(y1 - y0), 1e-12});
        const double scale = 0.9 * std::min(w, h) / span;
        const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
        const auto to_page = [&](const QVector3D& q) {
            // The y term is subtracted because page coordinates grow downwards.
            return QPointF(w / 2 + (q.x() - cx) * scale, h / 2 - (q.y() - cy) * scale);
        };
        std::vector<std::pair<float, QLineF>> lines;
        lines.reserve(projected.size());
        for (const auto& [a, b] : projected) lines.emplace_back((a.z() + b.z()) / 2, QLineF(to_page(a), to_page(b)));
        // Far lines first (the viewer looks along -z of the view space).
        std::sort(lines.begin(), lines.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        p.setPen(QPen(QColor(0xB9, 0xA8, 0x0D), 0.35));
        for (const auto& l : lines) p.drawLine(l.second);
    };
    return fig;
}

}  // namespace station::gui
