// The 3D view of the photometric solid: 25 lines of constant C and 25 of constant gamma taken
// from the dense distribution, line width 0.35 in #B9A80D, seen from an elevation of 10 degrees
// and an azimuth of 15 degrees (QMatrix4x4 projection, painted back to front). Window thread, or
// one offscreen thread at a time.
#pragma once

#include <QPointF>
#include <QVector3D>

#include "gui/plots/report_figure.h"
#include "photometry/report_calc.h"

namespace station::gui {

inline constexpr int lid_3d_lines = 25;

// The solid's point at (C, gamma) with intensity I: the luminaire at the origin, gamma 0 down.
QVector3D solid_point(double c_deg, double gamma_deg, double intensity);

// The figure (6 x 6 in) of a dense distribution.
report_figure plot_3d_lid(const report::dense_grid& dense, double elevation = 10, double azimuth = 15);

}  // namespace station::gui
