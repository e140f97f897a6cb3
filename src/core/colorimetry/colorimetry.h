// The colour result of one spectrum, its evaluation for the displays, the `Colorimetry` class
// of the report windows and the display helpers (cubic CCT approximation, wavelength colours).
//
// Decisions (where CIE 15, CIE 13.3 and ANSI/IES TM-30-18 leave a choice to the implementer):
// - Tristimulus values: CIE 1931 2° at 1 nm (the published 1 nm table), summed over the samples
//   of the parameter window with Δλ = step and k = 683 lm/W, so Y is the illuminance in lux for
//   W·m⁻²·nm⁻¹. No extrapolation outside the samples.
// - Steps: the spectral routines accept 1, 2, 5 and 10 nm (LEGAL_SPD_LAMBDA_STEPS); CIE 15
//   asks for 5 nm or finer (10 nm for smooth spectra only), so 20 nm, 50 nm and any other step
//   give an error instead of a coarse sum that is wrong for line spectra.
// - Input: wavelengths whole nm and ascending; values finite and not negative (the acquisition
//   clips negative values to 0, so a negative value means a broken spectrum); otherwise an error.
// - CCT and Duv: Ohno (2013) on a Planckian table 1000-100000 K with 0.1 % steps (CIE 1931 2°,
//   360-830 nm, c2 = 1.4388e-2 m·K), searched coarse-to-fine; the triangular solution for
//   |Duv| < 0.002, the parabolic one otherwise (no 0.99991 correction: that belongs to 1 % steps).
//   Absent outside 1000-100000 K and when |Duv| > 0.05. Duv is absent exactly when CCT is.
// - xy_to_CCT's switch: true (default) applies the |Duv| <= 0.05 limit, false does not.
// - xy_to_CCT_approx formula 1: McCamy (1992), clamped to 1000-100000 K.
// - L*a*b*: white D65 (x, y) = (0.3127, 0.3290) at the luminance of the source (Yn = Y), so L* is
//   100 for every source and a*, b* give the tint of the source against D65. Y = 0 gives 0, 0, 0.
// - Dominant wavelength: against the equal-energy white E (1/3, 1/3) on the 2° spectral locus
//   360-830 nm, interpolated between the 1 nm points; absent for purples and at the white.
// - CIE 13.3 CRI: reference Planckian below 5000 K, CIE daylight at and above 5000 K, at the test
//   CCT, over the same samples as the test spectrum; test colour samples at 1 nm by Sprague
//   interpolation of the CIE 5 nm table; von Kries adaptation in CIE 1960 UCS (c, d), CIE 1964
//   U*V*W*, Ri = 100 - 4.6 ΔE, Ra = mean of R1-R8. Fails when the CCT is absent.
// - TM-30-18 (tm30.h): CAM02-UCS with La = 100 cd/m², Yb = 20, average surround, D = 1; 99 CES at
//   1 nm; 10° observer; reference Planckian up to 4000 K, daylight from 5000 K, blended between
//   (each normalised with the 10° ȳ); k = 6.73; 16 bins; Rg from the bin-average polygons.
//   TM-30 without an Ohno CCT uses xy_to_CCT_approx (logged); its Duv is then absent. Rf, Rg are
//   rounded to whole numbers for display (0 when not a number), Rcs,hj to whole percent, Rhs,hj
//   to 2 decimals; the unrounded values are kept beside them (station-cli prints those).
// - CES_REF_RGB: the published display colours are hex sRGB, so the channels lie in 0 ... 255.
// - rgb_to_hex: channels rounded and clamped to 0 ... 255.
// - STANDARD_ILLUMINANT_F1_380_780_1NM keeps the CIE's relative scale (1.87 at 380 nm).
// - Ranges: XYZ and CRI accept windows within 360-830 nm (the observer's range; the station uses
//   380-780); daylight and TM-30 need 380-780 (their 1 nm tables).
// Numerics: all sums in double precision. On processors with AVX2 and FMA the spectral sums use
// fused multiply-adds and the CAM02 powers a polynomial exp/log within about 2 ulp of the library
// functions. The TM-30 Planckian reference's 297 sample sums come from a piecewise Chebyshev fit
// in mired of the exact sums (1000-5000 K), which agrees with them to about 1e-14.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "colorimetry/functions.h"
#include "colorimetry/spectrum.h"
#include "colorimetry/tm30.h"
#include "common/result.h"

namespace station::colorimetry {

// The samples used for the colour parameters: min_mavelenght_c <= λ <= max_mavelenght_c and
// λ mod step_wavelenght == 0. The window's entries keep 380 <= lower < upper <= 780; steps other
// than 1, 2, 5, 10 fail the evaluation.
struct parameter_window {
    int min_mavelenght_c = 380;
    int max_mavelenght_c = 780;
    int step_wavelenght = 1;
};

// One evaluated spectrum. CCT, Duv and the dominant wavelength may be absent; Ra and R1-R14 are
// absent when the CIE 13.3 evaluation fails (for example without a CCT). A spectrum without light
// in the window (all zero there: a dark direction of a goniometer run, a covered sensor) is a
// valid measurement of darkness: X = Y = Z = 0 and `dark` set; then every colour value is absent
// (x ... b and the peak are 0 and mean nothing, CCT, Duv, dominant and the CRI are empty).
struct colour_result {
    double X = 0, Y = 0, Z = 0;  // CIE 1931 2°, Y in lux
    double x = 0, y = 0;         // CIE 1931
    double u = 0, v = 0;         // CIE 1960 UCS
    double up = 0, vp = 0;       // CIE 1976 UCS
    std::optional<double> CCT;   // K
    std::optional<double> Duv;
    double L = 0, a = 0, b = 0;      // CIE 1976 L*a*b*
    double peak = 0;                 // nm, first largest value among the parameter samples
    std::optional<double> dominant;  // nm
    std::optional<double> Ra;
    std::optional<std::array<double, 14>> R;  // R1 ... R14
    bool dark = false;
};

// Evaluates one channel for the display: selects the samples of the window, then XYZ, x y, u v,
// u' v', Duv, CCT, L*a*b*, peak, dominant wavelength and CIE 13.3 CRI. Fails on bad input (NaN,
// negative or infinite values, wavelengths not whole or not ascending) or a window the spectrum does
// not cover; a spectrum without light gives the dark result.
result<colour_result> evaluate_colour(spectrum_view spd, const parameter_window& window = {});

// Both evaluations of a live-view frame: the colour result over the window and TM-30-18 over
// 380-780 nm at 1 nm (absent when it fails, as it does for darkness), checking the spectrum once.
struct frame_evaluation {
    colour_result colour;
    std::optional<tm30_result> tm30;
};
result<frame_evaluation> evaluate_frame(spectrum_view spd, const parameter_window& window = {});

// `calculate_vizualize_colorimetry`'s first step: the values from the position of 380 to that of
// 780 in the wavelength list, paired with 380, 381, ... 780. Fails when 380 or 780 is missing or
// the two positions are not 400 rows apart.
result<spectrum> cut_380_780(std::span<const double> wavelengths, std::span<const double> values);

// Cubic CCT approximation for many points at once (colour maps):
// n = (x - 0.332) / (y - 0.1858); CCT = -437 n³ + 3601 n² - 6861 n + 5524.31.
double calc_CCT_from_xy(double x, double y);
// The colour maps' clamp: above 15000 K or below 0 K the value becomes 0.
double calc_CCT_from_xy_clamped(double x, double y);

// Display colour of a wavelength (visible-spectrum strip, spectrum-axis colours); 0 ... 1.
rgb_values nm_to_RGB(double nm);

// The texts of the main window's colour tables, from one colour result.
struct table_row {
    std::string number;  // "  1." ... (parameter table), empty otherwise
    std::string label;
    std::string value;
    std::string tag;         // "evenrow" / "oddrow" (parameter table), "ra" (CRI Ra row)
    std::string background;  // CRI rows R1-R14: "#F2B99E" ...; empty otherwise
};
// Parameter table: 14 rows "X: " ... "Dominant: " with the display roundings, "-" when absent
// (for darkness every row but X, Y and Z).
std::vector<table_row> parameter_table_rows(const colour_result& r);
// CRI table: "  Ra: " then "  R1: " ... "  R14: " to 1 decimal, each Ri with its colour. Empty
// when the result has no CRI.
std::vector<table_row> cri_table_rows(const colour_result& r);
// The channel-2 view's results table, as (entry, text): x y CCT "Peak Wav." Duv X Y Z L a b u v,
// and with `with_cri` also Ra and R1 ... R14, "-" when the result has no CRI, so that a table
// never keeps the indices of an earlier spectrum. Darkness shows "-" for every colour value (CCT
// too: 0 K would read as a measured value).
std::vector<std::pair<std::string, std::string>> results_table_entries(const colour_result& r, bool with_cri);

// The stateful evaluation of the report windows (colorimetry_classes_v2). Created empty;
// `calculate` takes a 401-row spectrum 380-780 nm at 1 nm; afterwards the members hold the
// results. `presentation` prepares the display texts. Not thread-safe (one owner).
class Colorimetry {
public:
    // Returns false (and keeps `error_text`) when the spectrum cannot be evaluated; the members
    // are then reset to 0 / absent.
    bool calculate(spectrum_view spd_380_780_1nm);
    void presentation();

    double X = 0, Y = 0, Z = 0;
    double x = 0, y = 0;
    double u = 0, v = 0;
    std::optional<double> CCT;
    std::optional<double> Duv;
    double Ra = 0;
    // The special indices as rows: Rn[8][0] is R9. Empty when CRI failed.
    std::vector<std::array<double, 1>> Rn;
    std::string error_text;

    // Filled by presentation(): rows (label, text) as the parameter table shows them.
    std::vector<std::array<std::string, 2>> presentation_rows;

private:
    colour_result result_{};
    bool valid_ = false;
};

}  // namespace station::colorimetry
