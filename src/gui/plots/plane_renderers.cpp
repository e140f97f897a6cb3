/*
 * Turns scattered samples over a plane into three kinds of report picture. The samples pass
 * through prepare_plane, which resamples them and derives the range, contour levels, lines and
 * label texts. Each picture function then stores that result behind a shared pointer in a paint
 * closure, so the costly work is done once and a repaint just draws. Inside a closure,
 * equal_aspect fits the plot area and its frame maps data to canvas points for the drawing
 * helpers. The order of painting decides what stays visible, and contours and their labels are
 * clipped to the plot area while axis texts lie outside it.
 */
#include "gui/plots/plane_renderers.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <memory>

namespace station::gui {

namespace {

struct theme {
    QColor figure, plot, text, grid;
};

// The name given is that of the text colour, so "black" selects the light figure.
theme theme_of(const QString& colour) {
    if (colour == QLatin1String("black")) return {Qt::white, Qt::white, Qt::black, QColor(128, 128, 128)};
    return {QColor(0x20, 0x20, 0x20), Qt::black, QColor(0xEE, 0xEE, 0xEE), QColor(128, 128, 128)};
}

// Ticks at 1, 2 or 5 times a power of ten, about `target` of them.
std::vector<double> nice_ticks(double lo, double hi, int target = 6) {
    // The step is the smallest of 1, 2, 5 or 10 times p that reaches raw. For 0 to 4, raw is 0.667
    // and p is 0.1, so the step is 1 and the ticks are 0, 1, 2, 3, 4. An empty, reversed or
    // non-finite range gives no ticks, so callers must cope with an empty list.
    std::vector<double> t;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return t;
    const double raw = (hi - lo) / target;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = p;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) {
            step = m * p;
            break;
        }
    // The small tolerances keep a tick that rounding pushed just past either end, and a value that
    // should be zero becomes exactly 0 instead of something like 1e-17.
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step) t.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
    return t;
}

QString tick_text(double v) { return QString::number(v, 'g', 6); }

// The data-to-canvas mapping of an equal-aspect plot inside `box`.
struct frame {
    QRectF area;  // the plot area in points
    double x0, x1, y0, y1;
    // Canvas y grows downward, so y0 lands on the bottom edge. Both ranges must have a width,
    // which equal_aspect ensures.
    QPointF map(double x, double y) const {
        return {area.left() + (x - x0) / (x1 - x0) * area.width(), area.bottom() - (y - y0) / (y1 - y0) * area.height()};
    }
};

// Uses the smaller of the two scales for both axes and centres the result. A box of 400 by 300
// points with data 2 wide and 3 high gives scales 200 and 100; 100 wins, so the area is 200 by 300
// and starts 100 points in from the left.
frame equal_aspect(const QRectF& box, const report::regular_grid& g) {
    double x0 = g.x0, x1 = g.x1, y0 = g.y0, y1 = g.y1;
    // A grid without extent is widened to 1, since the scales here and frame::map divide by it.
    if (!(x1 > x0)) x1 = x0 + 1;
    if (!(y1 > y0)) y1 = y0 + 1;
    const double sx = box.width() / (x1 - x0), sy = box.height() / (y1 - y0);
    const double s = std::min(sx, sy);
    const double w = (x1 - x0) * s, h = (y1 - y0) * s;
    return {QRectF(box.left() + (box.width() - w) / 2, box.top() + (box.height() - h) / 2, w, h), x0, x1, y0, y1};
}

// Draws the grid, then the border, then ticks and texts, so the border covers the ends of the grid
// lines. It leaves its own font, pen and brush set on the painter.
void draw_axes(QPainter& p, const frame& f, const theme& th, double font_size, bool minor_grid, double grid_width) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(font_size);
    p.setFont(font);
    const auto xt = nice_ticks(f.x0, f.x1), yt = nice_ticks(f.y0, f.y1);
    if (minor_grid && xt.size() > 1 && yt.size() > 1) {
        QPen minor(th.grid, grid_width, Qt::DotLine);
        p.setPen(minor);
        const double dx = (xt[1] - xt[0]) / 5, dy = (yt[1] - yt[0]) / 5;
        // Minor lines divide a major step into five. The loop starts one major step before the
        // first tick to fill the part of the area to the left of it, and the test inside drops
        // lines outside the area.
        for (double v = xt[0] - 5 * dx; v <= f.x1; v += dx)
            if (v >= f.x0) p.drawLine(f.map(v, f.y0), f.map(v, f.y1));
        for (double v = yt[0] - 5 * dy; v <= f.y1; v += dy)
            if (v >= f.y0) p.drawLine(f.map(f.x0, v), f.map(f.x1, v));
    }
    p.setPen(QPen(th.grid, grid_width, Qt::SolidLine));
    for (double v : xt) p.drawLine(f.map(v, f.y0), f.map(v, f.y1));
    for (double v : yt) p.drawLine(f.map(f.x0, v), f.map(f.x1, v));
    p.setPen(QPen(th.text, 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawRect(f.area);
    const QFontMetricsF fm(font);
    for (double v : xt) {
        const QPointF a = f.map(v, f.y0);
        p.drawLine(a, a + QPointF(0, 3));
        const QString s = tick_text(v);
        p.drawText(QPointF(a.x() - fm.horizontalAdvance(s) / 2, a.y() + 4 + fm.ascent()), s);
    }
    for (double v : yt) {
        const QPointF a = f.map(f.x0, v);
        p.drawLine(a, a - QPointF(3, 0));
        const QString s = tick_text(v);
        p.drawText(QPointF(a.x() - 5 - fm.horizontalAdvance(s), a.y() + fm.ascent() / 2 - 1), s);
    }
    const QString xl = QStringLiteral("X [m]"), yl = QStringLiteral("Y [m]");
    p.drawText(QPointF(f.area.center().x() - fm.horizontalAdvance(xl) / 2, f.area.bottom() + 6 + 2 * fm.height()), xl);
    p.save();
    // The distance from the axis is reserved for a text as wide as "00.0", whatever the real tick
    // labels are. After the rotation x runs up the page, so stepping back half the text width
    // centres it on the axis.
    p.translate(f.area.left() - 12 - fm.horizontalAdvance(QStringLiteral("00.0")) - fm.height(), f.area.center().y());
    p.rotate(-90);
    p.drawText(QPointF(-fm.horizontalAdvance(yl) / 2, 0), yl);
    p.restore();
}

void draw_title(QPainter& p, const QString& title, const theme& th, double size, double width) {
    if (title.isEmpty()) return;
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(size);
    p.setFont(font);
    p.setPen(th.text);
    const QFontMetricsF fm(font);
    p.drawText(QPointF((width - fm.horizontalAdvance(title)) / 2, 6 + fm.ascent()), title);
}

// A vertical colour bar at `bar` for the values lo ... hi; `bands` > 0 draws that many steps.
void draw_colour_bar(QPainter& p, const QRectF& bar, double lo, double hi, const std::vector<QString>& labels,
                     const std::vector<double>& at, const QColor& text, QColor (*map)(double), int bands = 0) {
    const int steps = bands > 0 ? bands : 128;
    for (int k = 0; k < steps; ++k) {
        // The colour is taken at the middle of a step: with 128 steps the lowest one uses 0.5 /
        // 128, about 0.004.
        const double t = (k + 0.5) / steps;
        // The extra 0.3 points reach down over the step below and hide the hairline between
        // neighbours.
        const QRectF r(bar.left(), bar.bottom() - (k + 1) * bar.height() / steps, bar.width(), bar.height() / steps + 0.3);
        p.fillRect(r, map(t));
    }
    p.setPen(QPen(text, 0.6));
    p.setBrush(Qt::NoBrush);
    p.drawRect(bar);
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(12);
    p.setFont(font);
    const QFontMetricsF fm(font);
    for (std::size_t k = 0; k < labels.size() && k < at.size(); ++k) {
        const double y = bar.bottom() - (at[k] - lo) / (hi - lo) * bar.height();
        p.drawLine(QPointF(bar.right(), y), QPointF(bar.right() + 3, y));
        p.drawText(QPointF(bar.right() + 5, y + fm.ascent() / 2 - 1), labels[k]);
    }
}

// Drops the ticks that the tolerance of nice_ticks lets slip past the ends. prepare_plane makes
// the bar's label texts from this list and the painters call it again for the positions, so both
// must pass the same lo and hi or texts and marks drift apart.
std::vector<double> bar_ticks(double lo, double hi) {
    std::vector<double> t;
    for (double v : nice_ticks(lo, hi, 6))
        if (v >= lo && v <= hi) t.push_back(v);
    return t;
}

QPainterPath path_of(const report::polyline& pl, const frame& f) {
    QPainterPath path;
    for (std::size_t k = 0; k < pl.points.size(); ++k) {
        const QPointF q = f.map(pl.points[k].x, pl.points[k].y);
        if (k == 0) path.moveTo(q);
        else path.lineTo(q);
    }
    if (pl.closed) path.closeSubpath();
    return path;
}

// Lines and label texts are matched by index k, so d.level_labels needs an entry for each element
// of d.lines.
void draw_labels(QPainter& p, const plane_plot_data& d, const frame& f, const QColor& colour, double size) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(size);
    p.setFont(font);
    const QFontMetricsF fm(font);
    for (std::size_t k = 0; k < d.lines.size(); ++k)
        for (const auto& lp : d.lines[k].label_points) {
            const QPointF q = f.map(lp.x, lp.y);
            const QString& s = d.level_labels[k];
            const QRectF r(q.x() - fm.horizontalAdvance(s) / 2 - 1, q.y() - fm.height() / 2, fm.horizontalAdvance(s) + 2,
                           fm.height());
            p.setPen(colour);
            p.drawText(r, Qt::AlignCenter, s);
        }
}

}  // namespace

// The steps build on each other: the grid gives the range and the levels, and the levels give the
// lines. Both sets of texts are formatted with the same upper value hi, which keeps the contour
// labels and the colour bar in one format.
plane_plot_data prepare_plane(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                              report::grid_method method, bool whole_numbers, std::size_t n_levels) {
    plane_plot_data d;
    d.grid = report::grid_data(x, y, z, method, 300, 300);
    double lo = INFINITY, hi = -INFINITY;
    // Grid nodes without a finite value are left out, as one infinity would ruin the range that
    // all colours are scaled by.
    for (double v : d.grid.z)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // With no finite node at all the range becomes 0 to 0, which the painters treat as flat data
    // and draw without a colour bar.
    if (!std::isfinite(lo)) lo = hi = 0;
    d.z_min = lo;
    d.z_max = hi;
    d.levels = report::contour_levels(d.grid, n_levels);
    d.lines = report::contour_lines(d.grid, d.levels);
    for (double v : d.levels) d.level_labels.push_back(QString::fromStdString(report::level_text(v, hi, whole_numbers)));
    for (double v : bar_ticks(lo, hi)) d.colour_bar_labels.push_back(QString::fromStdString(report::level_text(v, hi, whole_numbers)));
    return d;
}

report_figure same_izolinie(const QString& title, std::span<const double> x, std::span<const double> y,
                            std::span<const double> z, const QString& colour, double font_size) {
    auto d = std::make_shared<plane_plot_data>(prepare_plane(x, y, z, report::grid_method::linear));
    const theme th = theme_of(colour);
    report_figure fig;
    fig.width_in = 8;
    fig.height_in = 6;
    fig.background = th.figure;
    // The width and height are captured here by value, so the figure size has to be set before
    // this line; changing it later would not move the layout.
    fig.paint = [d, th, title, font_size, w = fig.width_pt(), h = fig.height_pt()](QPainter& p) {
        draw_title(p, title, th, font_size + 5, w);
        const double bar_w = 0.05 * w;
        // Leaves room for the axis texts on the left and below, the title above, and the bar with
        // its labels on the right. At 72 points an inch the figure is 576 by 432, so the box is
        // about 377 by 337.
        const QRectF box(70, 40, w - 70 - bar_w - 0.07 * w - 60, h - 40 - 55);
        const frame f = equal_aspect(box, d->grid);
        p.fillRect(f.area, th.plot);
        draw_axes(p, f, th, font_size, true, 0.5);
        // The clip starts after the axes, whose labels lie outside the plot area and would be cut
        // off by it.
        p.save();
        p.setClipRect(f.area);
        for (std::size_t k = 0; k < d->lines.size(); ++k) {
            // Flat data would divide by zero, so it takes the middle of the colour map.
            const double t = d->z_max > d->z_min ? (d->levels[k] - d->z_min) / (d->z_max - d->z_min) : 0.5;
            p.setPen(QPen(jet(t), 1.0));
            for (const auto& pl : d->lines[k].lines) p.drawPath(path_of(pl, f));
        }
        draw_labels(p, *d, f, th.text, font_size * 0.8);
        p.restore();
        // The bar hangs on the fitted area and not on the box, so it stays beside the plot and
        // matches its height when equal_aspect shrinks it.
        const QRectF bar(f.area.right() + 0.07 * w * 0.5, f.area.top(), bar_w, f.area.height());
        const auto ticks = bar_ticks(d->z_min, d->z_max);
        if (d->z_max > d->z_min) draw_colour_bar(p, bar, d->z_min, d->z_max, d->colour_bar_labels, ticks, th.text, jet);
    };
    return fig;
}

report_figure izoline_malowane(const QString& title, std::span<const double> x, std::span<const double> y,
                               std::span<const double> z, double font_size) {
    auto d = std::make_shared<plane_plot_data>(prepare_plane(x, y, z, report::grid_method::clough_tocher, true));
    auto bands = std::make_shared<std::vector<report::band>>();
    {
        // The bands are bounded by the minimum, the levels and the maximum, so 15 levels make 17
        // bounds. Flat data leaves the bands empty, and then neither fill nor bar is drawn.
        std::vector<double> bounds{d->z_min};
        for (double v : d->levels) bounds.push_back(v);
        bounds.push_back(d->z_max);
        if (d->z_max > d->z_min) *bands = report::contour_bands(d->grid, bounds);
    }
    const theme th{QColor(0, 0, 0, 242), Qt::black, Qt::white, QColor(128, 128, 128)};
    report_figure fig;
    fig.width_in = 8;
    fig.height_in = 6;
    fig.background = th.figure;
    fig.paint = [d, bands, th, title, font_size, w = fig.width_pt(), h = fig.height_pt()](QPainter& p) {
        draw_title(p, title, th, font_size + 5, w);
        const double bar_w = 0.05 * w;
        const QRectF box(70, 40, w - 70 - bar_w - 0.07 * w - 60, h - 40 - 55);
        const frame f = equal_aspect(box, d->grid);
        p.fillRect(f.area, th.plot);
        p.save();
        p.setClipRect(f.area);
        p.setRenderHint(QPainter::Antialiasing, false);  // seams between the pieces would show
        const std::size_t nb = bands->size();
        for (std::size_t k = 0; k < nb; ++k) {
            // Spreads the bands over the whole map: with 16 bands the first gets 0, the last 1 and
            // k = 8 about 0.53. A single band takes the middle, avoiding a division by zero.
            const QColor c = jet(nb > 1 ? static_cast<double>(k) / static_cast<double>(nb - 1) : 0.5);
            // An outline in the fill's own colour covers gaps between adjoining polygons.
            p.setPen(QPen(c, 0.3));
            p.setBrush(c);
            for (const auto& poly : (*bands)[k].polygons) {
                QPolygonF q;
                for (const auto& pt : poly) q << f.map(pt.x, pt.y);
                p.drawPolygon(q);
            }
        }
        p.setRenderHint(QPainter::Antialiasing, true);
        p.restore();
        // The axes come after the fill, which would otherwise hide the grid lines.
        draw_axes(p, f, th, font_size, false, 0.75);
        p.save();
        p.setClipRect(f.area);
        // The contour lines are not stroked in this picture; the borders of the bands show them,
        // and just their values are written on top.
        draw_labels(p, *d, f, Qt::black, font_size * 0.8);
        p.restore();
        const QRectF bar(f.area.right() + 0.07 * w * 0.5, f.area.top(), bar_w, f.area.height());
        if (d->z_max > d->z_min)
            draw_colour_bar(p, bar, d->z_min, d->z_max, d->colour_bar_labels, bar_ticks(d->z_min, d->z_max), Qt::white,
                            jet, static_cast<int>(nb));
    };
    return fig;
}

report_figure visualize_spot(const QString& title, const QString& z_label, std::span<const double> x,
                             std::span<const double> y, std::span<const double> z, double font_size,
                             const QString& colour, const QString& map) {
    // Zero levels are requested because this picture uses the grid, the range and the bar labels
    // but no contours.
    auto d = std::make_shared<plane_plot_data>(prepare_plane(x, y, z, report::grid_method::linear, false, 0));
    const theme th = theme_of(colour);
    QColor (*cmap)(double) = map == QLatin1String("gray") ? gray_map : jet;
    // The resampled grid as an image, row 0 at the bottom.
    auto img = std::make_shared<QImage>(static_cast<int>(d->grid.nx), static_cast<int>(d->grid.ny), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Clearing it to transparent lets the plot background
    // show wherever the grid has no value.
    img->fill(Qt::transparent);
    for (std::size_t j = 0; j < d->grid.ny; ++j)
        for (std::size_t i = 0; i < d->grid.nx; ++i) {
            const double v = d->grid.at(i, j);
            if (std::isnan(v)) continue;
            const double t = d->z_max > d->z_min ? (v - d->z_min) / (d->z_max - d->z_min) : 0.5;
            // Image rows run from the top while grid rows run from the bottom, so of 300 rows j =
            // 0 goes to row 299.
            img->setPixelColor(static_cast<int>(i), static_cast<int>(d->grid.ny - 1 - j), cmap(t));
        }
    report_figure fig;
    fig.width_in = 6;
    fig.height_in = 5;
    fig.background = th.figure;
    fig.paint = [d, img, th, title, z_label, font_size, cmap, w = fig.width_pt(), h = fig.height_pt()](QPainter& p) {
        draw_title(p, title, th, font_size + 2, w);
        const double bar_w = 0.05 * w;
        const QRectF box(78, 34, w - 78 - bar_w - 0.15 * w * 0.5 - 75, h - 34 - 50);
        const frame f = equal_aspect(box, d->grid);
        p.fillRect(f.area, th.plot);
        p.drawImage(f.area, *img);
        // The transparent grid colour is what hides the grid: a pen of width 0 is still drawn by
        // Qt, one pixel wide.
        draw_axes(p, f, {th.figure, th.plot, th.text, Qt::transparent}, font_size, false, 0.0);
        const QRectF bar(f.area.right() + 0.15 * w * 0.5, f.area.top(), bar_w, f.area.height());
        if (d->z_max > d->z_min)
            draw_colour_bar(p, bar, d->z_min, d->z_max, d->colour_bar_labels, bar_ticks(d->z_min, d->z_max), th.text, cmap);
        // The font is set again because the colour bar leaves its own 12 point font on the
        // painter.
        QFont font(QStringLiteral("Arial"));
        font.setPointSizeF(font_size);
        p.setFont(font);
        p.setPen(th.text);
        p.save();
        p.translate(w - 8, f.area.center().y());
        p.rotate(-90);
        const QFontMetricsF fm(font);
        p.drawText(QPointF(-fm.horizontalAdvance(z_label) / 2, 0), z_label);
        p.restore();
    };
    return fig;
}

}  // namespace station::gui
