// The bar chart of the special colour rendering indices R1 ... R14, saved as a PNG image (colour
// report, report image sets). Needs a running QApplication; window thread only.
#pragma once

#include <filesystem>
#include <span>

#include "common/result.h"

class QCustomPlot;

namespace station::gui {

// Figure 14 × 5 in at 100 dpi.
inline constexpr int cri_bars_width_px = 1400;
inline constexpr int cri_bars_height_px = 500;

// Builds the chart into `plot` (cleared first): one bar per index at 1 ... 14 (width 0.8) in the
// colours of the CRI table, tick labels "R1" ... "R14", y ticks 0 ... 100 by 20, y range 0 ... 105,
// y label "CRI", a light horizontal grid, and above each bar its value to 1 decimal at the bar
// height + 1 (at 1 for a negative value). Fails, leaving `plot` untouched, unless there are exactly
// 14 values.
status build_cri_bars(QCustomPlot& plot, std::span<const double> values);

// The chart written to `output` (whole, through a temporary file). Fails, writing nothing, unless
// there are exactly 14 values, or when the image cannot be written.
status plot_cri_bars(std::span<const double> values, const std::filesystem::path& output = "CRI.png");

}  // namespace station::gui
