/*
 * Draws measured values over a plane as a 3D picture, either as a coloured surface with contour
 * lines on its floor or as contour lines raised to their own level. Both entry points grid the
 * scattered samples, take the axis ranges from the grid with scene_of, and turn cells and lines
 * into coloured polygons in a unit box. figure_of then wraps that scene in a paint closure that
 * projects the box, draws the items from back to front and adds ticks, names and a colour bar.
 * Item colours are fixed while the scene is built, so the colour map given for the bar must be the
 * same one.
 */
#include "gui/plots/plane_3d.h"

#include <QFontMetricsF>
#include <QMatrix4x4>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gui/plots/plane_renderers.h"
#include "photometry/contours.h"
#include "photometry/scatter_grid.h"

namespace station::gui {

namespace {

constexpr double elevation = 30, azimuth = -60;

// One drawable item. Filled ones are drawn as closed polygons; unfilled ones are open polylines,
// so a closed contour has to repeat its first point at the end. An item needs at least one point,
// because its depth is a mean over them.
struct polygon3 {
    std::vector<QVector3D> points;  // unit box: x, y in -1 ... 1, z in 0 ... 1
    QColor colour;
    bool filled = true;
};

// The items hold only box coordinates. The ranges kept beside them turn box positions back into
// real values for the ticks and the colour bar.
struct scene {
    std::vector<polygon3> items;
    double z_min = 0, z_max = 0;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Four significant digits, with an exponent for large values: 0.5 stays "0.5" and 12346 becomes
// "1.235e+04".
QString tick(double v) { return QString::number(v, 'g', 4); }

// Paints the scene into the figure: title, box, items back to front, axis names and the colour bar.
// How a figure looks: its size, colour map, colours and colour bar.
struct look {
    double width_in = 8, height_in = 6;
    // Used for the colour bar only; changing it does not recolour the items.
    QColor (*map)(double) = viridis;
    QColor background = Qt::white, ink = Qt::black, panes = QColor(0xB0, 0xB0, 0xB0);
    bool title = true;
    double title_scale = 1.4;  // of the font size
    double bar_top = 0.2, bar_height = 0.65;  // shares of the figure height
};

// The scene is shared and read-only from here on, so the figure can be painted repeatedly and
// outlive the call that built it.
report_figure figure_of(std::shared_ptr<const scene> s, const QString& title, const QString& z_label, double font,
                        const look& lk = {}) {
    report_figure fig;
    fig.width_in = lk.width_in;
    fig.height_in = lk.height_in;
    fig.background = lk.background;
    fig.paint = [s, title, z_label, font, lk, w = fig.width_pt(), h = fig.height_pt()](QPainter& p) {
        p.fillRect(QRectF(0, 0, w, h), lk.background);
        QFont f("Arial");
        f.setPointSizeF(font * lk.title_scale);
        p.setFont(f);
        p.setPen(lk.ink);
        if (lk.title) p.drawText(QRectF(0, 0, w, 0.12 * h), Qt::AlignCenter, title.trimmed());
        // Without items only the background and title appear, with no empty box or colour bar.
        if (s->items.empty()) return;
        QMatrix4x4 view;
        // The later rotation acts on a point first: the box turns about its z axis and is then
        // tilted towards the viewer.
        view.rotate(static_cast<float>(-(90 - elevation)), 1, 0, 0);
        view.rotate(static_cast<float>(-azimuth), 0, 0, 1);
        // The box gets the width from 4 % to 78 %, clear of the colour bar that starts at 84 %,
        // and lies below the title strip, which stays reserved even when no title is drawn.
        const QRectF area(0.04 * w, 0.12 * h, 0.74 * w, 0.84 * h);
        // Fit the projected unit box into the area.
        float px0 = INFINITY, px1 = -INFINITY, py0 = INFINITY, py1 = -INFINITY;
        // The projection is parallel, so the eight corners bound whatever lies inside the box.
        // Fitting them, not the data, gives the same box size and position for every scene of one
        // figure size.
        for (float bx : {-1.f, 1.f})
            for (float by : {-1.f, 1.f})
                for (float bz : {0.f, 1.f}) {
                    const QVector3D q = view.map(QVector3D(bx, by, bz));
                    px0 = std::min(px0, q.x());
                    px1 = std::max(px1, q.x());
                    py0 = std::min(py0, q.y());
                    py1 = std::max(py1, q.y());
                }
        // The smaller ratio serves both directions, so the box fits without being stretched.
        const double scale = std::min(area.width() / (px1 - px0), area.height() / (py1 - py0));
        const double cx = (px0 + px1) / 2.0, cy = (py0 + py1) / 2.0;
        auto page = [&](const QVector3D& v) {
            const QVector3D q = view.map(v);
            return QPointF(area.center().x() + (q.x() - cx) * scale, area.center().y() - (q.y() - cy) * scale);
        };
        // The three back panes' edges (the box floor and the two walls away from the viewer).
        p.setPen(QPen(lk.panes, 0.6));
        // Maps the viewing direction back into box space. At the fixed angles it is about (-0.75,
        // -0.43, 0.5), so the walls away from the viewer are those at x = 1 and y = 1.
        const QVector3D eye_dir = view.inverted().map(QVector3D(0, 0, 1)) - view.inverted().map(QVector3D(0, 0, 0));
        const float wx = eye_dir.x() > 0 ? -1.f : 1.f, wy = eye_dir.y() > 0 ? -1.f : 1.f;
        // Five lines per direction, at -1, -0.5, 0, 0.5 and 1. The slack in the bound keeps the
        // last one despite float steps.
        for (float t = -1; t <= 1.001f; t += 0.5f) {
            p.drawLine(page({t, -1, 0}), page({t, 1, 0}));
            p.drawLine(page({-1, t, 0}), page({1, t, 0}));
            p.drawLine(page({t, wy, 0}), page({t, wy, 1}));
            p.drawLine(page({wx, t, 0}), page({wx, t, 1}));
        }
        for (float zt = 0; zt <= 1.001f; zt += 0.25f) {
            p.drawLine(page({-1, wy, zt}), page({1, wy, zt}));
            p.drawLine(page({wx, -1, zt}), page({wx, 1, zt}));
        }
        // There is no depth buffer, so the drawing order alone decides what covers what. The
        // pointers stay valid because the closure holds the scene and nothing changes its list.
        std::vector<std::pair<float, const polygon3*>> order;
        order.reserve(s->items.size());
        for (const auto& it : s->items) {
            float depth = 0;
            for (const auto& v : it.points) depth += view.map(v).z();
            order.emplace_back(depth / float(it.points.size()), &it);
        }
        // A larger z in view space is nearer to the viewer, so ascending order paints the near
        // items last.
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [depth, it] : order) {
            QPolygonF poly;
            for (const auto& v : it->points) poly << page(v);
            if (it->filled) {
                // The outline takes the fill's own colour, so neighbouring cells show no separate
                // grid lines.
                p.setPen(QPen(it->colour, 0.3));
                p.setBrush(it->colour);
                p.drawPolygon(poly);
            } else {
                p.setPen(QPen(it->colour, 1.0));
                p.setBrush(Qt::NoBrush);
                p.drawPolyline(poly);
            }
        }
        // Tick values along the front edges and the axis names.
        QFont small("Arial");
        small.setPointSizeF(font * 0.8);
        p.setFont(small);
        p.setPen(lk.ink);
        for (int k = 0; k <= 4; ++k) {
            const float t = -1 + 0.5f * k;
            // The position t runs from -1 to 1, so (t + 1) / 2 is the share of the range: for x
            // from 0 to 8, t = -0.5 is labelled 2. The labels stand on the edge opposite the back
            // wall.
            p.drawText(QRectF(page({t, -wy, 0}) + QPointF(-20, 2), QSizeF(40, 12)), Qt::AlignCenter,
                       tick(s->x0 + (s->x1 - s->x0) * (t + 1) / 2));
            p.drawText(QRectF(page({-wx, t, 0}) + QPointF(-20, 2), QSizeF(40, 12)), Qt::AlignCenter,
                       tick(s->y0 + (s->y1 - s->y0) * (t + 1) / 2));
            p.drawText(QRectF(page({wx, -wy, 0.25f * k}) + QPointF(-44, -6), QSizeF(40, 12)),
                       Qt::AlignRight | Qt::AlignVCenter, tick(s->z_min + (s->z_max - s->z_min) * 0.25 * k));
        }
        p.setFont(f);
        p.drawText(QRectF(page({0, -wy, 0}) + QPointF(-40, 14), QSizeF(80, 18)), Qt::AlignCenter, "X [m]");
        p.drawText(QRectF(page({-wx, 0, 0}) + QPointF(-40, 14), QSizeF(80, 18)), Qt::AlignCenter, "Y [m]");
        // Colour bar.
        const QRectF bar(0.84 * w, lk.bar_top * h, 0.03 * w, lk.bar_height * h);
        for (int i = 0; i < 100; ++i) {
            const double t0 = i / 100.0;
            // Strips are 1.05 % of the bar high but only 1 % apart, so each overlaps the one below
            // and no gaps show between them.
            p.fillRect(QRectF(bar.left(), bar.bottom() - bar.height() * (t0 + 0.01), bar.width(), bar.height() * 0.0105),
                       lk.map(t0));
        }
        p.setPen(QPen(lk.ink, 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(bar);
        p.setFont(small);
        double widest = 0;
        for (int k = 0; k <= 4; ++k) {
            // Linear from minimum to maximum, the same scale share() uses for the items, so a
            // colour can be read off against these values.
            const QString v = tick(s->z_min + (s->z_max - s->z_min) * k / 4);
            widest = std::max(widest, QFontMetricsF(small).horizontalAdvance(v));
            p.drawText(QRectF(bar.right() + 3, bar.bottom() - bar.height() * k / 4 - 6, 60, 12),
                       Qt::AlignLeft | Qt::AlignVCenter, v);
        }
        // The bar's name just right of its widest value, inside the figure.
        const double name_x = std::min(bar.right() + 3 + widest + 0.7 * QFontMetricsF(f).height(),
                                       w - 0.55 * QFontMetricsF(f).height());
        p.save();
        p.translate(name_x, bar.center().y());
        // The name reads upwards, centred on the middle of the bar because the text rectangle is
        // centred on the moved origin.
        p.rotate(-90);
        p.setFont(f);
        p.setPen(lk.ink);
        p.drawText(QRectF(-80, -10, 160, 20), Qt::AlignCenter, z_label);
        p.restore();
    };
    return fig;
}

// Creates a scene with its ranges set but no items. This has to come first, since unit() and
// share() depend on those ranges.
std::shared_ptr<scene> scene_of(const report::regular_grid& g) {
    auto s = std::make_shared<scene>();
    s->x0 = g.x0;
    s->x1 = g.x1;
    s->y0 = g.y0;
    s->y1 = g.y1;
    double lo = INFINITY, hi = -INFINITY;
    // Grid nodes without a finite value are left out of the range: NaN, 3 and 7 give 3 to 7. If no
    // node is finite, both ends become 0.
    for (double v : g.z)
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    if (!std::isfinite(lo)) lo = hi = 0;
    s->z_min = lo;
    s->z_max = hi;
    return s;
}

// Maps real coordinates into the box. With x from 0 to 4, x = 3 gives 2 * 3 / 4 - 1 = 0.5. A range
// of zero width maps to the middle instead of dividing by zero. Nothing is clamped, so values
// outside the ranges land outside the box.
QVector3D unit(const scene& s, double x, double y, double z) {
    const double zs = s.z_max > s.z_min ? (z - s.z_min) / (s.z_max - s.z_min) : 0.5;
    const double xs = s.x1 > s.x0 ? 2 * (x - s.x0) / (s.x1 - s.x0) - 1 : 0;
    const double ys = s.y1 > s.y0 ? 2 * (y - s.y0) / (s.y1 - s.y0) - 1 : 0;
    return QVector3D(float(xs), float(ys), float(zs));
}

// Position of a value in the z range as a colour map input; a flat scene gets the middle colour.
double share(const scene& s, double z) { return s.z_max > s.z_min ? (z - s.z_min) / (s.z_max - s.z_min) : 0.5; }

}  // namespace

report_figure plot_3d_surface(const QString& title, const QString& z_label, std::span<const double> x,
                              std::span<const double> y, std::span<const double> z, double font_size,
                              const QString& colour) {
    // One node more than cells per axis, because a cell lies between two neighbouring nodes.
    const auto g = report::grid_data(x, y, z, report::grid_method::linear, surface_3d_cells + 1, surface_3d_cells + 1);
    auto s = scene_of(g);
    // Ten levels from the minimum to the maximum, drawn on the floor under the surface.
    const auto d = prepare_plane(x, y, z, report::grid_method::linear, false, 10);
    for (const auto& level : d.lines)
        for (const auto& line : level.lines) {
            polygon3 pl;
            pl.filled = false;
            pl.colour = jet(share(*s, level.level));
            // The height is the scene's minimum, which puts the line on the floor, while its
            // colour still shows the real level.
            for (const auto& pt : line.points) pl.points.push_back(unit(*s, pt.x, pt.y, s->z_min));
            if (line.closed && !line.points.empty()) pl.points.push_back(pl.points.front());
            // A line needs two points to be visible, and dropping shorter ones also keeps empty
            // items out of the depth mean.
            if (pl.points.size() >= 2) s->items.push_back(std::move(pl));
        }
    for (std::size_t j = 0; j + 1 < g.ny; ++j)
        for (std::size_t i = 0; i + 1 < g.nx; ++i) {
            const double v[4] = {g.at(i, j), g.at(i + 1, j), g.at(i + 1, j + 1), g.at(i, j + 1)};
            // A cell with a missing corner is left out, so gaps in the gridded data show as holes.
            if (!std::all_of(std::begin(v), std::end(v), [](double d) { return std::isfinite(d); })) continue;
            polygon3 q;
            // The corners go round the cell in order; listing them row by row would make the
            // polygon cross itself.
            q.points = {unit(*s, g.x_at(i), g.y_at(j), v[0]), unit(*s, g.x_at(i + 1), g.y_at(j), v[1]),
                        unit(*s, g.x_at(i + 1), g.y_at(j + 1), v[2]), unit(*s, g.x_at(i), g.y_at(j + 1), v[3])};
            // One flat colour per cell from the mean of its corners: 2, 4, 4 and 6 in a range of 0
            // to 8 give a share of 0.5.
            q.colour = jet(share(*s, (v[0] + v[1] + v[2] + v[3]) / 4));
            q.colour.setAlphaF(surface_3d_opacity);
            s->items.push_back(std::move(q));
        }
    look lk;
    lk.width_in = 6.0;
    lk.height_in = 6.2;
    lk.map = jet;
    lk.bar_top = 0.35;
    lk.bar_height = 0.33;  // half the usual height
    if (colour == "black") {
        lk.background = QColor(0x26, 0x26, 0x26);
        lk.ink = Qt::white;
        lk.panes = QColor(0x70, 0x70, 0x70);
        // Makes the title 4 pt larger than the font: at size 10 the factor is 1.4 and the title 14
        // pt. The font size must not be zero.
        lk.title_scale = (font_size + 4) / font_size;
    } else {
        lk.title = false;
    }
    return figure_of(s, title, z_label, font_size, lk);
}

// The ranges come from the same grid the lines were traced on, so each line's level fixes both its
// height and its colour. The default look applies, whose colour map matches the one used for the
// lines.
report_figure plot_3d_contour(const QString& title, const QString& z_label, std::span<const double> x,
                              std::span<const double> y, std::span<const double> z, double font_size) {
    const auto d = prepare_plane(x, y, z, report::grid_method::linear);
    auto s = scene_of(d.grid);
    for (const auto& level : d.lines)
        for (const auto& line : level.lines) {
            polygon3 pl;
            pl.filled = false;
            pl.colour = viridis(share(*s, level.level));
            for (const auto& pt : line.points) pl.points.push_back(unit(*s, pt.x, pt.y, level.level));
            if (line.closed && !line.points.empty()) pl.points.push_back(pl.points.front());
            if (pl.points.size() >= 2) s->items.push_back(std::move(pl));
        }
    return figure_of(s, title, z_label, font_size);
}

}  // namespace station::gui
