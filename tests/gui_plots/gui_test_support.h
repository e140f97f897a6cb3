// Helpers of the plot and colour-table tests: test spectra and optional snapshots.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QCPGraph;

namespace station::gui::test {

// Channel 2's grid 350 ... 849 nm.
std::vector<double> grid_350_849();
// Planckian radiator at T kelvin on the grid, scaled so that its largest value within 380-780 nm
// is `peak`.
std::vector<double> planck_on_grid(double T, double peak);
// A white LED (blue line at 450 nm and a broad phosphor band), largest value `peak`.
std::vector<double> white_led_on_grid(double peak);

// The largest value of a curve (0 for an empty one).
double curve_maximum(const QCPGraph* g);

// When STATION_GUI_SNAPSHOTS names a folder, the widget is rendered there as <name>.png.
void snapshot(QWidget& w, const QString& name);

}  // namespace station::gui::test
