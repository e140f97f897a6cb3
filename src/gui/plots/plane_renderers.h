// The plane pictures of the report viewer: isolines, filled isolines and the spot image of a
// quantity over the illuminated plane (illuminance, x, y or CCT), each resampled onto a 300 x 300
// grid first (Clough-Tocher for the filled isolines, linear for the others). Window thread, or one
// offscreen thread at a time.
#pragma once

#include <QString>

#include <span>
#include <vector>

#include "photometry/contours.h"
#include "photometry/scatter_grid.h"
#include "gui/plots/report_figure.h"

namespace station::gui {

// What a plane picture draws, apart from the painting itself.
struct plane_plot_data {
    report::regular_grid grid;
    double z_min = 0, z_max = 0;               // of the resampled values
    std::vector<double> levels;                // 15 inside (min, max)
    std::vector<report::contour_level> lines;  // at those levels
    std::vector<QString> level_labels;         // 1 decimal (0 with whole) above 10, else 3
    std::vector<QString> colour_bar_labels;    // ticks of the colour bar, same format
};

plane_plot_data prepare_plane(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                              report::grid_method method, bool whole_numbers = false, std::size_t levels = 15);

// `colour` "black": white figure and plot with black texts; anything else: dark figure (#202020)
// with a black plot and light texts.
report_figure same_izolinie(const QString& title, std::span<const double> x, std::span<const double> y,
                            std::span<const double> z, const QString& colour = "black", double font_size = 10);

report_figure izoline_malowane(const QString& title, std::span<const double> x, std::span<const double> y,
                               std::span<const double> z, double font_size = 10);

// `map` "jet" or "gray".
report_figure visualize_spot(const QString& title, const QString& z_label, std::span<const double> x,
                             std::span<const double> y, std::span<const double> z, double font_size = 10,
                             const QString& colour = "black", const QString& map = "jet");

}  // namespace station::gui
