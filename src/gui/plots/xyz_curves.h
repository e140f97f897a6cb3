// The cartesian X, Y, Z view of a plane: plane C and C + 180 joined as for the intensity, X red,
// Y green, Z blue (line width 1), not smoothed, spanning -1.2 to +1.2 times the largest gamma.
// Window thread only.
#pragma once

#include "photometry/report_calc.h"

class QCustomPlot;

namespace station::gui {

// False, with the plot left as it was, when the table has no colour rows or lacks plane C.
bool draw_xyz_cartesian(QCustomPlot* plot, const report::lid_table& completed, double c);

}  // namespace station::gui
