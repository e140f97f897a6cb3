/*
 * Draws polar diagrams inside a square frame with angle labels around it. The frame function takes
 * a callback for the inner square, and paint_polar serves as that callback's content for a table
 * of measured planes. Labels and curves are computed separately but share one convention: 0
 * degrees points down, 90 right and 180 up, from a pole at the height share y_c of the square.
 * Both must therefore receive the same y_c, or the labels no longer match the rays.
 */
#include "gui/plots/polar_frame.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "photometry/polar_curve.h"

namespace station::gui {

namespace {

constexpr double margin_share = 0.15;

// The angles on either side of 180 get no label, while 180 itself does; of the 24 steps of 15
// degrees, 18 are labelled.
bool labelled(int angle) {
    static const int bare[] = {135, 150, 165, 195, 210, 225};
    return std::find(std::begin(bare), std::end(bare), angle) == std::end(bare);
}

}  // namespace

// Follows a ray from the pole to the inner square and puts the anchor slightly beyond it. With a =
// 100 and y_c = 0.5, m is 15 and the pole is at (65, 65); the ray for 90 degrees meets the edge at
// (115, 65) and the anchor is at (117.25, 65). The pole must lie inside the square, so y_c belongs
// between 0 and 1.
std::vector<angle_label> polar_frame_labels(double a, double y_c) {
    const double m = margin_share * a;
    // Canvas coordinates (y down): the inner square spans m ... m + a on both axes.
    const QPointF centre(m + 0.5 * a, m + a - y_c * a);
    std::vector<angle_label> out;
    for (int angle = 0; angle < 360; angle += 15) {
        if (!labelled(angle)) continue;
        const double r = (angle - 90) * std::numbers::pi / 180;
        const double dx = std::cos(r), dy = -std::sin(r);  // canvas y runs down
        // The nearest side the ray heads for wins. The 1e-12 limits skip sides parallel to the
        // ray, as cos of 90 degrees comes out near 6e-17 and not 0.
        double t = INFINITY;
        if (dx > 1e-12) t = std::min(t, (m + a - centre.x()) / dx);
        if (dx < -1e-12) t = std::min(t, (m - centre.x()) / dx);
        if (dy > 1e-12) t = std::min(t, (m + a - centre.y()) / dy);
        if (dy < -1e-12) t = std::min(t, (m - centre.y()) / dy);
        const QPointF hit = centre + QPointF(dx, dy) * t;
        const QPointF anchor = hit + QPointF(dx, dy) * (0.15 * m);
        Qt::Alignment align;
        // The alignment makes the text grow away from the square: on the right it starts at the
        // anchor, on the left it ends there. Sine of 15 degrees is 0.26, so the first step off an
        // axis already passes the 0.2 limit.
        align |= dx > 0.2 ? Qt::AlignLeft : dx < -0.2 ? Qt::AlignRight : Qt::AlignHCenter;
        align |= dy > 0.2 ? Qt::AlignTop : dy < -0.2 ? Qt::AlignBottom : Qt::AlignVCenter;
        out.push_back({angle, QString::number(angle) + QChar(0x00B0), anchor, align});
    }
    return out;
}

report_figure draw_square_with_angle_labels(const QImage& polar, double y_c, const QStringList& legend,
                                            bool legend_inside, double side_in, double label_pt) {
    return draw_square_with_angle_labels(
        [polar](QPainter& p, const QRectF& inner) {
            // A null image still gives the complete frame with an empty middle.
            if (!polar.isNull()) p.drawImage(inner, polar);
        },
        y_c, legend, legend_inside, side_in, label_pt);
}

report_figure draw_square_with_angle_labels(const inner_painter& paint_inner, double y_c, const QStringList& legend,
                                            bool legend_inside, double side_in, double label_pt) {
    report_figure fig;
    // The inner square takes side_in; the frame adds the margins on both sides.
    fig.width_in = side_in * (1 + 2 * margin_share) + (legend_inside || legend.isEmpty() ? 0 : 1.2);
    fig.height_in = side_in * (1 + 2 * margin_share);
    fig.background = Qt::white;
    fig.paint = [paint_inner, y_c, legend, legend_inside, label_pt, a = side_in * 72](QPainter& p) {
        const double m = margin_share * a;
        const QRectF inner(m, m, a, a), outer(0.5, 0.5, a + 2 * m - 1, a + 2 * m - 1);
        if (paint_inner) {
            // The clip cuts off whatever the callback draws beyond the square, which paint_polar
            // relies on, and the restore undoes its pen, brush and font changes.
            p.save();
            p.setClipRect(inner);
            paint_inner(p, inner);
            p.restore();
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::black, 1.0));
        p.drawRect(outer);
        p.setPen(QPen(Qt::black, 0.5));
        p.drawRect(inner);
        QFont font(QStringLiteral("Times New Roman"));
        // Without a positive label_pt the size follows the square: a = 360 points gives 9, and
        // small squares stop at 6.
        font.setPointSizeF(label_pt > 0 ? label_pt : std::max(6.0, a / 40));
        p.setFont(font);
        const QFontMetricsF fm(font);
        for (const angle_label& l : polar_frame_labels(a, y_c)) {
            const double w = fm.horizontalAdvance(l.text), h = fm.height();
            // The anchor is turned into the top left corner of the text box, because drawText gets
            // a box of exactly the text's size.
            double x = l.anchor.x(), y = l.anchor.y();
            if (l.align & Qt::AlignRight) x -= w;
            else if (l.align & Qt::AlignHCenter) x -= w / 2;
            if (l.align & Qt::AlignBottom) y -= h;
            else if (l.align & Qt::AlignVCenter) y -= h / 2;
            p.drawText(QRectF(x, y, w, h), Qt::AlignCenter | Qt::TextDontClip, l.text);  // a glyph may overhang its advance
        }
        QFont small = font;
        small.setPointSizeF(4);
        p.setFont(small);
        const QFontMetricsF sm(small);
        p.drawText(QPointF(m * 0.2, m * 0.2 + sm.ascent()), QStringLiteral("Gamma Angle"));
        p.drawText(QPointF(m + a + m * 0.8 - sm.horizontalAdvance(QStringLiteral("cd")), m + a + m * 0.8), QStringLiteral("cd"));
        p.setFont(font);
        double ly = legend_inside ? m + 0.08 * a : m;
        const double lx = legend_inside ? m + 0.05 * a : a + 2 * m + 6;
        for (const QString& s : legend) {
            p.setPen(QPen(Qt::red, 1.5));
            p.drawLine(QPointF(lx, ly + fm.height() / 2), QPointF(lx + 14, ly + fm.height() / 2));
            p.setPen(legend_inside ? Qt::white : Qt::black);  // inside it sits on the dark plot area
            p.drawText(QPointF(lx + 18, ly + fm.ascent()), s);
            ly += fm.height() * 1.2;
        }
    };
    return fig;
}

void paint_polar(QPainter& p, const QRectF& inner, double y_c, double radial_limit,
                 const std::vector<polar_series>& series, const QColor& area) {
    p.fillRect(inner, area);
    const double a = inner.width();
    const QPointF pole(inner.left() + 0.5 * a, inner.bottom() - y_c * a);
    // The radial limit lies at 0.81 of the side, so the outer circles run past the square when the
    // pole is in its middle: there the quarter circles have radii of about 0.20, 0.41, 0.61 and
    // 0.81 of the side, and the last is out of sight. A limit of zero or less draws everything at
    // the pole.
    const double scale = radial_limit > 0 ? 0.81 * a / radial_limit : 0;
    const auto at = [&](double angle_deg, double r) {
        const double t = angle_deg * std::numbers::pi / 180;
        return pole + QPointF(r * scale * std::sin(t), r * scale * std::cos(t));
    };
    // Chosen by lightness, which ignores the alpha, so a translucent black counts as dark.
    const QColor grid = area.lightness() > 128 ? QColor(170, 170, 170) : QColor(90, 90, 90);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grid, 0.4));
    for (int ray = 0; ray < 360; ray += 15) p.drawLine(pole, at(ray, radial_limit));
    QFont font(QStringLiteral("Times New Roman"));
    font.setPointSizeF(std::max(5.0, a / 50));
    p.setFont(font);
    for (int k = 1; k <= 4; ++k) {
        const double r = radial_limit * k / 4;
        p.setPen(QPen(grid, 0.4));
        p.drawEllipse(pole, r * scale, r * scale);
        p.setPen(area.lightness() > 128 ? Qt::black : Qt::white);
        p.drawText(at(180, r) + QPointF(2, -2), QString::number(r, 'f', r < 10 ? 1 : 0));
    }
    for (const polar_series& s : series) {
        QPolygonF curve;
        const std::size_t n = std::min(s.angle.size(), s.value.size());
        // Negative values are held at the pole; otherwise they would appear on the opposite side.
        // Angles and values of unequal length are cut to the shorter.
        for (std::size_t k = 0; k < n; ++k) curve << at(s.angle[k], std::max(0.0, s.value[k]));
        if (curve.size() < 2) continue;
        if (s.fill.alpha() > 0) {
            // The fill is closed through the pole, while the curve itself stays an open line so
            // that no stroke runs back to the pole.
            QPolygonF area_poly = curve;
            area_poly << pole;
            p.setPen(Qt::NoPen);
            p.setBrush(s.fill);
            p.drawPolygon(area_poly);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(s.pen, s.width));
        p.drawPolyline(curve);
    }
}

// The curve is drawn from the smoothed data, but the peak in the legend and the scale comes from
// the unsmoothed joined curve. If the planes for c cannot be joined, a default figure is returned.
report_figure update_polar_plot_fig_ax_canvas(const report::lid_table& t, double c) {
    const auto joined = report::joined_planes(t, c, t.candela);
    if (!joined) return {};
    const report::joined_curve smooth = report::smooth_polar(*joined);
    const report::curve_peak peak = report::joined_peak(*joined, c);
    QColor fill(Qt::yellow);
    fill.setAlphaF(0.5f);
    const std::vector<polar_series> series{{smooth.angle, smooth.value, Qt::red, fill, 1.0}};
    // At 2.2 times the peak, the peak lies 0.81 / 2.2, about 0.37 of the side, from the pole and
    // so inside the half side available. The 1.0 keeps the scale usable when the peak is not
    // positive.
    const double limit = peak.value > 0 ? 2.2 * peak.value : 1.0;
    const QStringList legend{QString::fromStdString(report::plane_name(c)),
                             QString::fromStdString(report::maximum_text(peak.value)),
                             QString::fromStdString(report::position_text(peak.c, peak.gamma))};
    return draw_square_with_angle_labels(
        [series, limit](QPainter& p, const QRectF& inner) {
            // The plot area is black with alpha 200, so the white beneath makes it a dark grey of
            // about 55 whatever the page background.
            p.fillRect(inner, Qt::white);
            paint_polar(p, inner, 0.5, limit, series, QColor(0, 0, 0, 200));
        },
        0.5, legend, true);
}

}  // namespace station::gui
