// The Planckian locus, its isotherms and the spectral locus, for the chromaticity diagram.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <span>

#include "colorimetry/spectrum.h"

namespace station::colorimetry {

// CIE 1960 (u, v) and CIE 1931 (x, y) of the Planckian radiator at T kelvin (CIE 1931 2°,
// 360-830 nm at 1 nm, c2 = 1.4388e-2 m·K). T must be > 0.
uv_values planck_uv(double T);
xy_values planck_xy(double T);

// The point at distance `duv` from the locus along the isotherm of T (positive above the
// locus), in (u, v) and in (x, y). Drawing an isotherm: planck_isotherm_xy(T, -0.02) to
// planck_isotherm_xy(T, +0.02).
uv_values planck_isotherm_uv(double T, double duv);
xy_values planck_isotherm_xy(double T, double duv);

// The cubic-spline approximation of the locus by Kim et al. (1667-25000 K); absent outside.
std::optional<xy_values> planck_xy_kim(double T);

// Conversions between the diagrams.
xy_values uv_to_xy(double u, double v);

// The CIE 1931 2° spectral locus: (x, y) of each wavelength 360 ... 830 nm at 1 nm.
std::span<const xy_values> spectral_locus_xy();
xy_values spectral_locus_xy(double wavelength_nm);  // interpolated; clamped to 360-830

}  // namespace station::colorimetry
