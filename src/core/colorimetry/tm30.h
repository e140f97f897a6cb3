// ANSI/IES TM-30-18 evaluation: fidelity index Rf, gamut index Rg, the 99 sample fidelities and,
// per hue bin, the fidelity, chroma shift and hue shift, plus the data the TM-30 graphics draw.
// Pure computation; thread-safe (the resampled tables are built once, on first use).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "colorimetry/spectrum.h"
#include "common/result.h"

namespace station::colorimetry {

inline constexpr double TM30_SCALING_FACTOR = 6.73;  // TM-30-18 (= CIE 224:2017)
inline constexpr double TM30_BIN_WIDTH_DEG = 22.5;
inline constexpr double TM30_BLEND_LOW_K = 4000.0;
inline constexpr double TM30_BLEND_HIGH_K = 5000.0;

enum class tm30_reference { planckian, blended, daylight };

struct tm30_result {
    // As the displays show them: Rf and Rg rounded to whole numbers (0 when not a number),
    // Rcs,hj as whole percentages, Rhs,hj to 2 decimals (radians).
    double Rf = 0;
    double Rg = 0;
    std::array<double, 16> Rcs_hj{};
    std::array<double, 16> Rhs_hj{};
    // The same before rounding (Rcs_hj_exact in percent).
    double Rf_exact = 0;
    double Rg_exact = 0;
    std::array<double, 16> Rcs_hj_exact{};
    std::array<double, 16> Rhs_hj_exact{};

    std::array<double, 99> Rf_i{};   // sample fidelities, CES1 ... CES99
    std::array<double, 16> Rf_hj{};  // bin fidelities; NaN for an empty bin

    // Per sample: J', a', b' under test and reference, reference hue (degrees), bin 1-16, ΔE.
    std::array<std::array<double, 3>, 99> Jab_test{};
    std::array<std::array<double, 3>, 99> Jab_ref{};
    std::array<double, 99> hue_ref{};
    std::array<int, 99> bin{};
    std::array<double, 99> delta_E{};

    // Per bin: sample count, mean a', b' under test and reference (NaN when empty).
    std::array<int, 16> bin_count{};
    std::array<double, 16> a_test{}, b_test{}, a_ref{}, b_ref{};
    // Hue graphic: reference path (cos θj, sin θj) and test path (cos θj + Δa, sin θj + Δb).
    std::array<double, 16> path_x_test{}, path_y_test{}, path_x_ref{}, path_y_ref{};

    // Test source: 2° chromaticities, CCT (the approximation when the Ohno CCT is absent),
    // Duv (absent with the Ohno CCT), luminous efficacy of radiation (lm/W).
    double x = 0, y = 0, u = 0, v = 0, up = 0, vp = 0;
    double CCT = 0;
    bool CCT_approximated = false;
    std::optional<double> Duv;
    double LER = 0;
    tm30_reference reference = tm30_reference::planckian;

    // Spectrum graphic: wavelengths and the test and reference spectra, each normalised to
    // Σ S·ȳ10 = 100; the first spd_count entries are used (401 for 380-780 nm at 1 nm).
    int spd_count = 0;
    std::array<double, 401> wv_base{};
    std::array<double, 401> test_spd{};
    std::array<double, 401> ref_spd{};
};

// Evaluates a spectrum holding every wavelength lambda1 + n·step up to lambda2 (380 <= lambda1 <
// lambda2 <= 780). Fails, after logging the reason to the "colorimetry" log, when the step does
// not divide the range ("steps wrong"), the spectrum is all zero ("zerodivision") or the input
// is bad. Warnings about the chromaticity are logged and the evaluation goes on.
result<tm30_result> calculate_TM(spectrum_view spd, int lambda1 = 380, int lambda2 = 780, int step = 1);

// Display colour ("#rrggbb") of each CES, from CES_REF_RGB.
const std::array<std::string, 99>& ces_display_colours();

// ---- the arithmetic primitives ----
double TM_30_18_sumproduct(std::span<const double> a, std::span<const double> b);
double TM_30_18_sum3product(std::span<const double> a, std::span<const double> b, std::span<const double> c);
double TM_30_18_sumarray(std::span<const double> a);

// Rows: column 0 the wavelength, columns 1-99 the reflectances of CES1-99 at lambda1 + n·step.
result<std::vector<std::array<double, 100>>> generate_CES_range_step(int lambda1, int lambda2, int step);

// CAM02-UCS of a sample under a white with the TM-30-18 viewing conditions. Items 0, 1, 2: J',
// a', b'; 3: M' (colourfulness in CAM02-UCS); 4: CIECAM02 J; 5: hue angle in degrees, 0 <= h < 360.
std::array<double, 6> TM_30_18_CalcCAM02(double Xw, double Yw, double Zw, double X, double Y, double Z);

// Area of the closed polygon through the points (x[i], y[i]), i < n (shoelace, absolute value);
// NaN when a vertex is NaN.
double TM_30_18_PolygonArea(std::span<const double> x, std::span<const double> y, std::size_t n);

// The blended reference for 4000 K < CCT < 5000 K: Planckian and CIE daylight at CCT, each
// normalised to Σ S·ȳ10 = 1, weighted (5000 - CCT)/1000 and (CCT - 4000)/1000. ybar10 holds ȳ10 at
// lambda1 + n·step.
result<spectrum> TM_30_18_CalcMixedRefSPD(double CCT, std::span<const double> ybar10, int lambda1,
                                          int lambda2, int step);

// The bin of a reference hue angle: int(h / 22.5) + 1, 1 ... 16.
int TM_30_18_hue_bin(double hue_deg);

}  // namespace station::colorimetry
