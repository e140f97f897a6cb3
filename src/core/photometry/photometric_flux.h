// Luminous flux and peak intensity of an intensity table (one row per horizontal angle, one value
// per vertical angle), as read from an IES file or assembled by a LID measurement.
//
// sphere_flux integrates I over the solid angle: in each row the zones between neighbouring
// vertical angles take the mean of their two intensities times the zone's exact solid angle
// (2 pi (cos g_k - cos g_k+1) for type C; sin differences for the latitude-like angle of types A
// and B), and the rows are weighted by trapezoids over the horizontal angle. Type C tables are first
// expanded to 0-360 by the symmetry their C range implies: one plane (rotational), 0-90
// (quadrants), 0-180 and 90-270 (bilateral), 0-360 (none; a 360 plane repeats 0); other ranges are
// taken as they stand, closed around the circle. Vertical ranges are taken as they stand (0-90,
// 90-180, 0-180, ...): no light is assumed outside them. Pure functions, thread-safe.
#pragma once

#include <span>
#include <vector>

#include "photometry/ies.h"
#include "photometry/lid_analysis.h"

namespace station::ies {

using table = std::vector<std::vector<double>>;

double sphere_flux(photometric_type type, std::span<const double> horizontal,
                   std::span<const double> vertical, const table& candela);

// Of a file, from its multiplied candela values.
double sphere_flux(const ies_file& f);

// The zonal flux of the LID analysis (each C row taken as a half-plane with its own rotationally
// symmetric profile, the mean over the rows) on the multiplied candela values; a last C row at 360
// that repeats C 0 is left out. Meant for type C tables.
zonal_flux flux_zonal(const ies_file& f);

// The largest multiplied candela value (0 for an empty table).
double i_max(const ies_file& f);

}  // namespace station::ies
