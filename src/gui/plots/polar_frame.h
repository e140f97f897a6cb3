// The framed polar picture of the report viewer and its image set: an outer square around an
// inner square of side a that holds the polar plot, with the gamma angles written round it (0
// pointing down), "Gamma Angle" at the top left, "cd" at the bottom right and an optional legend.
// Window thread, or one offscreen thread at a time.
#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "gui/plots/report_figure.h"

namespace station::gui {

struct angle_label {
    int angle = 0;        // degrees
    QString text;         // "45°"
    QPointF anchor;       // points, canvas coordinates (y down)
    Qt::Alignment align;  // away from the square
};

// The labels for an inner square of side `a` points placed at (margin, margin), the angle centre
// at (0.5 a, y_c a) measured from the square's bottom. 18 of the 24 angles of 15 degrees carry a
// label; 135, 150, 165, 195, 210 and 225 stay bare.
std::vector<angle_label> polar_frame_labels(double a, double y_c);

// `polar`: the polar plot picture (top-down rows) scaled into the inner square. `legend`: one
// entry per label (red), outside at the upper right, or inside near the top with `legend_inside`.
// `label_pt`: the angle labels' size; 0 scales them with the square (side / 40, at least 6 pt).
report_figure draw_square_with_angle_labels(const QImage& polar, double y_c, const QStringList& legend = {},
                                            bool legend_inside = false, double side_in = 4.0, double label_pt = 0);

// The same frame around a painting made straight into the inner square (`inner`, points).
using inner_painter = std::function<void(QPainter&, const QRectF& inner)>;
report_figure draw_square_with_angle_labels(const inner_painter& paint_inner, double y_c, const QStringList& legend = {},
                                            bool legend_inside = false, double side_in = 4.0, double label_pt = 0);

struct polar_series {
    std::vector<double> angle;  // degrees: + towards 90 (right), - towards 270 (left), 0 down
    std::vector<double> value;  // cd (or X, Y, Z)
    QColor pen = Qt::red;
    QColor fill = Qt::transparent;
    double width = 1.0;
};

// A polar plot painted into `inner`: the pole at (0.5 a, y_c a) from the square's bottom, the
// radial limit 0.81 a from the pole, I cos gamma downwards for gamma 0; rings at quarters of the
// limit with their values, rays every 15 degrees.
void paint_polar(QPainter& p, const QRectF& inner, double y_c, double radial_limit,
                 const std::vector<polar_series>& series, const QColor& area = Qt::white);

}  // namespace station::gui

#include "photometry/report_calc.h"

namespace station::gui {

// The 360 degree preview of plane C of a completed table: plane C and C + 180 joined, smoothed by
// the degree-5 spline at 300 points, red on a translucent black area with a yellow fill (opacity
// 0.5), radial limit 2.2 x the maximum, y_c 0.5, the plane name, "Maximum I: ..." and
// "Position: ..." inside near the top. An empty figure when the table lacks plane C.
report_figure update_polar_plot_fig_ax_canvas(const report::lid_table& completed, double c);

}  // namespace station::gui
