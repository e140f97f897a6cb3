// The 3D pictures of the illuminated plane: a surface of the quantity over the plane and its
// isolines lifted to their levels, both seen from an elevation of 30 and an azimuth of -60 degrees
// (QMatrix4x4 projection, painted back to front) and coloured with viridis. Window thread, or one
// offscreen thread at a time.
#pragma once

#include <QString>

#include <span>

#include "gui/plots/report_figure.h"

namespace station::gui {

inline constexpr std::size_t surface_3d_cells = 60;  // per side; the grid behind the quads

report_figure plot_3d_surface(const QString& title, const QString& z_label, std::span<const double> x,
                              std::span<const double> y, std::span<const double> z, double font_size = 10);

report_figure plot_3d_contour(const QString& title, const QString& z_label, std::span<const double> x,
                              std::span<const double> y, std::span<const double> z, double font_size = 10);

}  // namespace station::gui
