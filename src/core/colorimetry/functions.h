// Stateless colorimetry functions (colorimetry_functions_v2): tristimulus integration,
// coordinate conversions, CCT and Duv, CIE 13.3 colour rendering, dominant wavelength and the
// reference illuminants. The choices these functions make where the standards leave room are
// listed once, in colorimetry.h ("Decisions").
//
// Absent quantities (CCT, Duv, dominant wavelength) are std::nullopt, never an exception. Bad
// input (NaN or infinite values, negative values, wavelengths that are not whole nanometres or
// not ascending, a step the routines do not accept, a range the spectrum does not cover) gives a
// station::error. Thread-safe: the tables they use are built once, on first use.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "colorimetry/constants.h"
#include "colorimetry/spectrum.h"
#include "common/result.h"

namespace station::colorimetry {

// 683 lm/W: the luminous efficacy constant of the photopic weighting.
inline constexpr double K_m = 683.0;

// CIE 1931 2° tristimulus values of the rows with lambda1 <= λ <= lambda2 and λ a multiple of
// `step` (the samples of the parameter window), summed with Δλ = step and scaled by 683 lm/W,
// so Y is the illuminance in lux for a spectrum in W·m⁻²·nm⁻¹. Every wavelength from lambda1 to
// lambda2 that is a multiple of the step must be present.
result<XYZ_values> SPD_to_XYZ_range_step(spectrum_view spd, int lambda1, int lambda2, int step);

// The same for 401 values at 1 nm from 380 to 780 nm, using every `step`-th wavelength that is a
// multiple of the step.
result<XYZ_values> SPD_to_XYZ(std::span<const double> values_380_780_1nm, int step = 1);

// X, Y, Z, x, y, u, v, CCT and Duv of a spectrum at 1 nm covering 380-780 (other rows are
// ignored), with the given 2° observer table. A spectrum without light is a valid measurement of
// darkness: X = Y = Z = 0, `dark` set, x, y, u, v 0 and CCT, Duv absent.
struct colorimetry_basic {
    double X = 0, Y = 0, Z = 0;
    double x = 0, y = 0;
    double u = 0, v = 0;
    std::optional<double> CCT;
    std::optional<double> Duv;
    bool dark = false;
};
result<colorimetry_basic> calculate_colorimetry(spectrum_view spd,
                                                const table<401, 4>& cmf = CMF_2DEG_380_780_1NM);

// Coordinate conversions. A zero denominator gives (0, 0).
xy_values XYZ_to_xy(double X, double Y, double Z);
uv_values xy_to_uv(double x, double y);      // CIE 1960 UCS
upvp_values uv_to_upvp(double u, double v);  // CIE 1976 UCS: u' = u, v' = 1.5 v

// CCT (K) and Duv by Ohno (2013): the nearest point of the Planckian locus in CIE 1960 (u, v),
// found in a Planckian table (1000-100000 K, 0.1 % steps) coarse-to-fine and refined by the
// combined triangular/parabolic solution. Absent when the nearest point lies outside
// 1000-100000 K or, for the limited form, when |Duv| > 0.05 (where CIE 15 says a CCT is
// meaningless).
struct cct_duv {
    double CCT = 0;
    double Duv = 0;  // signed, positive above the locus (towards larger v)
};
std::optional<cct_duv> uv_to_CCT_Duv(double u, double v, bool limit_duv = true);
std::optional<double> uv_to_CCT(double target_u, double target_v);
std::optional<double> uv_to_Duv(double u, double v);
// `limit_duv` false drops the |Duv| <= 0.05 condition (the temperature range still applies).
std::optional<double> xy_to_CCT(double x, double y, bool limit_duv = true);

// An approximate CCT that exists for every chromaticity. formula 1: McCamy (1992),
// n = (x - 0.3320) / (0.1858 - y), CCT = 449 n³ + 3525 n² + 6823.3 n + 5520.33; the result is
// clamped to 1000-100000 K so that a reference illuminant can always be built from it (and
// y = 0.1858 gives 100000 K). Other formula numbers give the same.
double xy_to_CCT_approx(double x, double y, int formula = 1);

// CIE 1976 L*a*b* against the white of colorimetry.h ("Decisions": D65 at the luminance of the
// source). X = Y = Z = 0 gives (0, 0, 0).
Lab_values XYZ_to_Lab(double X, double Y, double Z);

// Dominant wavelength of a chromaticity against the equal-energy white E (1/3, 1/3): the ray
// from the white through (x, y) meets the CIE 1931 2° spectral locus (360-830 nm, 1 nm; the
// wavelength is interpolated along the locus segment). Absent for the purples (the ray meets the
// purple line) and for (x, y) at the white.
struct dominant_wavelength_result {
    std::optional<double> dominant_wavelength;       // nm
    std::optional<double> complementary_wavelength;  // nm, for the purples (ray backwards)
    std::optional<double> excitation_purity;         // 0 ... 1, distance ratio to the locus
};
dominant_wavelength_result find_dominant_wavelength(double x, double y);

// CIE 13.3 colour rendering: Ra and R1 ... R14 of the rows of `spd` selected as by
// SPD_to_XYZ_range_step (within 360-830 nm; the station uses 380-780). Fails when the step is not
// legal, the range is not covered, the
// spectrum holds no light or its CCT is absent (no reference illuminant).
struct cri_result {
    double Ra = 0;
    std::array<double, 14> R{};  // R[0] = R1 ... R[13] = R14
};
result<cri_result> SPD_to_CRI(spectrum_view spd, int lambda1, int lambda2, int step);
// The two-channel display's form: a spectrum at 5 nm over 380-780, the 5 nm test colour samples,
// the 1 nm daylight basis and the 2° observer columns as 32-bit floats (401 rows x̄ ȳ z̄ at
// 380-780 nm). Same result as the first form up to the float rounding of the observer.
result<cri_result> SPD_to_CRI(spectrum_view spd_5nm, const table<95, 15>& srf_360_830_5nm,
                              const table<401, 4>& daylight_s0_s1_s2,
                              std::span<const std::array<float, 3>> cmf_2deg_380_780_float);
// The observer columns of CMF_2DEG_380_780_1NM as floats, for the second form.
const std::array<std::array<float, 3>, 401>& cmf_2deg_380_780_float();

// CIE daylight illuminant of correlated colour temperature T (CIE 15: daylight locus x_D(T) for
// 4000-25000 K, extended beyond; M1, M2 rounded to 3 decimals), at lambda1 ... lambda2 with the
// step; values are relative (S0 + M1 S1 + M2 S2). Needs 360 <= lambda1 <= lambda2 <= 830.
result<spectrum> illuminant_D_from_T(double T, int lambda1 = 380, int lambda2 = 780, int step = 1);
// Planckian radiator of temperature T (c2 = 1.4388e-2 m·K), relative spectral radiance
// normalised to 1 at 560 nm. Any whole-nm range with T > 0.
result<spectrum> planck_SPD_from_T(double T, int lambda1 = 380, int lambda2 = 780, int step = 1);

inline double mired_to_kelvin(double mired) {
    return 1e6 / mired;
}

// "#rrggbb" (lower case); channels are rounded and clamped to 0 ... 255.
std::string rgb_to_hex(double R, double G, double B);

// Checks a two-column spectrum: not empty, finite non-negative values, whole-nm ascending
// wavelengths. The spectral routines call it; callers may use it to report early.
status validate_spectrum(spectrum_view spd);

}  // namespace station::colorimetry
