// The spot divergence view of the report viewer: the spot band against distance with the
// diameters, the field angle and the illuminance at each distance line. Window thread only.
#pragma once

#include <QString>

#include "photometry/report_calc.h"

class QCustomPlot;

namespace station::gui {

// "Field Angle: {angle} °" with the angle to 1 decimal.
QString field_angle_text(double angle);
// "{h:.2f} m".
QString diameter_text(double h);

// Draws the view into `plot` (cleared first): a 10 x 5 in white figure at 100 dpi is the size
// the station uses (1000 x 500 px). `limit` is the largest spot diameter the y axis shows (its
// range is -limit ... +limit).
void draw_divergence(QCustomPlot* plot, const report::divergence_data& d, double max_distance, double limit);

}  // namespace station::gui
