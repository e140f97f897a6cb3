// The framed polar picture of the report viewer and its image set: an outer square around an
// inner square of side a that holds the polar plot, with the gamma angles written round it (0
// pointing down), "Gamma Angle" at the top left, "cd" at the bottom right and an optional legend.
// Window thread, or one offscreen thread at a time.
#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>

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
report_figure draw_square_with_angle_labels(const QImage& polar, double y_c, const QStringList& legend = {},
                                            bool legend_inside = false, double side_in = 4.0);

}  // namespace station::gui
