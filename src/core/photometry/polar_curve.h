// The curves of the polar and cartesian views: plane C at +gamma joined with its opposite plane
// C + 180 at -gamma, and the degree-5 interpolating spline the polar views draw through them.
// Pure functions; thread-safe.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "photometry/report_calc.h"

namespace station::report {

struct joined_curve {
    std::vector<double> angle;  // degrees, ascending: -gamma of the opposite plane, then +gamma
    std::vector<double> value;
};

// From a completed table; `which` picks the candela rows or one of the colour row sets (same
// shape). Gamma 0 is taken once, from plane C. An error when the table lacks plane C.
result<joined_curve> joined_planes(const lid_table& completed, double c, const rows& which);

// The degree-5 interpolating B-spline through the curve (chord-length knots on the angle),
// evaluated at `targets`; values below 0 are clamped to 0 (an overshoot past a beam edge is not
// light). Fewer than six samples fall back to straight lines.
std::vector<double> degree5_spline(const joined_curve& c, std::span<const double> targets);

// `n` evenly spaced angles over the curve's range, with the spline's values there.
joined_curve smooth_polar(const joined_curve& c, std::size_t n = 300);

struct curve_peak {
    double value = 0, c = 0, gamma = 0;
};

// The first maximum of a joined curve of plane `c`: at a negative angle it belongs to plane
// C + 180 at the absolute angle, above 180 to plane C + 180 at 360 - angle.
curve_peak joined_peak(const joined_curve& curve, double c);

// "Maximum I: {I} cd" (1 decimal) and "Position: C={c}° y={gamma}°" (shortest forms).
std::string maximum_text(double value);
std::string position_text(double c, double gamma);

}  // namespace station::report
