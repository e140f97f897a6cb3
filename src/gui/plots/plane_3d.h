// The 3D pictures of the illuminated plane: a surface of the quantity over the plane and its
// isolines lifted to their levels, both seen from an elevation of 30 and an azimuth of -60 degrees
// (QMatrix4x4 projection, painted back to front); the surface in "jet", the lifted isolines in
// viridis. Window thread, or one offscreen thread at a time.
#pragma once

#include <QString>

#include <span>

#include "gui/plots/report_figure.h"

namespace station::gui {

inline constexpr std::size_t surface_3d_cells = 60;  // per side; the grid behind the quads
inline constexpr double surface_3d_opacity = 0.6;

// A 6.0 x 6.2 in figure, the surface in "jet" over its ten levels on the floor. `colour` "black":
// dark background with white texts and the title; anything else: white, without a title.
report_figure plot_3d_surface(const QString& title, const QString& z_label, std::span<const double> x,
                              std::span<const double> y, std::span<const double> z, double font_size = 10,
                              const QString& colour = "white");

report_figure plot_3d_contour(const QString& title, const QString& z_label, std::span<const double> x,
                              std::span<const double> y, std::span<const double> z, double font_size = 10);

}  // namespace station::gui
