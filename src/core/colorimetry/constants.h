// The constant tables of the engine (colorimetry_constants_v2). Spectral tables are rows of
// (wavelength nm, values...). They are generated at build time from the published CSV files in
// data/colorimetry (see its README for the sources); the published decimal strings are compiled
// in unchanged, derived tables (interpolations, the isotherm table) are computed by the generator
// and printed with 17 significant digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace station::colorimetry {

template <std::size_t Rows, std::size_t Cols>
using table = std::array<std::array<double, Cols>, Rows>;

// The wavelength steps the spectral routines accept.
inline constexpr std::array<int, 4> LEGAL_SPD_LAMBDA_STEPS{1, 2, 5, 10};

extern const std::array<std::uint16_t, 81> WAVELENGTHS_380_780_STEP_5;
extern const std::array<std::uint16_t, 401> WAVELENGTHS_380_780_STEP_1;

// CIE 1931 2° and CIE 1964 10° standard observers (x̄, ȳ, z̄). The 10° z̄ is 0 from 560 nm on,
// as in the CVRL table (the CIE file writes NaN there).
extern const table<401, 4> CMF_2DEG_380_780_1NM;
extern const table<401, 4> CMF_10DEG_380_780_1NM;
extern const table<471, 4> CMF_2DEG_360_830_1NM;
extern const table<471, 4> CMF_10DEG_360_830_1NM;

// CIE standard illuminants A and D65 (S(560) = 100), from the CIE 1 nm tables.
extern const table<401, 2> STANDARD_ILLUMINANT_A_380_780_1NM;
extern const table<401, 2> STANDARD_ILLUMINANT_D65_380_780_1NM;
// CIE FL1 (F1): the CIE 5 nm table linearly interpolated to 1 nm, on the CIE's own relative scale
// (1.87 at 380 nm).
extern const table<401, 2> STANDARD_ILLUMINANT_F1_380_780_1NM;

// CIE daylight basis functions S0, S1, S2: the CIE 5 nm table linearly interpolated (CIE 15).
extern const table<401, 4> DAYLIGHT_S0_S1_S2_380_780_1NM;
// The same over the full observer range, for evaluations beyond 380-780 nm.
extern const table<471, 4> DAYLIGHT_S0_S1_S2_360_830_1NM;

// CIE 13.3 test colour samples 1-14: the CIE 5 nm table, and at 1 nm by Sprague interpolation
// (CIE 167), which keeps the published values at every 5 nm point.
extern const table<401, 15> SRF_380_780_1NM;
extern const table<95, 15> SRF_360_830_5NM;
extern const table<471, 15> SRF_360_830_1NM;  // the same Sprague interpolation over 360-830 nm

// ANSI/IES TM-30-18 (= CIE 224:2017) colour evaluation samples CES1-CES99.
extern const table<401, 100> TM_30_CES_380_780_1NM;

// Display colour of each CES (sRGB under D65, published as #rrggbb; decoded here, so every
// channel lies in 0 ... 255).
struct ces_ref_rgb_row {
    const char* name;  // "CES1" ... "CES99"
    int R;
    int G;
    int B;
};
extern const std::array<ces_ref_rgb_row, 99> CES_REF_RGB;

// The 16 hue-bin colours of the TM-30-18 graphics (bar fills), "#rrggbb"; bin j covers reference
// hue angles (j-1)·22.5° <= h < j·22.5°.
extern const std::array<const char*, 16> TM_30_18_BIN_COLORS;
// The arrow colours of the vector graphic, same bins.
extern const std::array<const char*, 16> TM_30_18_BIN_ARROW_COLORS;

// Points of the Planckian locus equally spaced along the locus in CIE 1960 (u, v), 122 points
// from 1000 mired (1000 K) to 7.708 mired (about 129700 K), spacing about 0.00256.
// Columns: mired, u, v of the Planckian radiator (CIE 1931 2°, 360-830 nm at 1 nm,
// c2 = 1.4388e-2 m·K), then the unit normal (nu, nv) of the locus at that point, pointing to
// positive Duv. An isotherm of the point is (u, v) + t·(nu, nv); t is its Duv.
extern const table<122, 5> TESSIVO_EQUIDISTANT_ISOTERMS;

}  // namespace station::colorimetry
