// Internal helpers shared by the engine's sources; not part of the public interface.
#pragma once

#include <array>
#include <cmath>

#include "colorimetry/constants.h"
#include "colorimetry/functions.h"
#include "colorimetry/spectrum.h"
#include "common/result.h"

namespace station::colorimetry {
struct colour_result;
struct tm30_result;
}  // namespace station::colorimetry

namespace station::colorimetry::detail {

inline constexpr double c2_planck = 1.4388e-2;  // m·K
inline constexpr int table_first_nm = 360;      // the full observer tables
inline constexpr int table_last_nm = 830;
inline constexpr int cri_first_nm = 380;  // the 1 nm tables of CRI, daylight and TM-30
inline constexpr int cri_last_nm = 780;

bool legal_step(int step);

// The samples of a spectrum selected by a window: lambda1 <= λ <= lambda2, λ a multiple of step.
// `collect` validates the whole spectrum and checks that every wavelength of the grid is there.
struct samples {
    int n = 0;
    int step = 1;
    std::array<int, 471> wl{};
    std::array<double, 471> val{};
};
status collect(spectrum_view spd, int lambda1, int lambda2, int step, samples& out, bool validate = true);

// The same for a grid lambda1 + n·step (TM-30 selects wavelengths relative to its start).
status collect_from_start(spectrum_view spd, int lambda1, int lambda2, int step, samples& out,
                          bool validate = true);

// The evaluations behind evaluate_colour and calculate_TM, for a spectrum the caller has checked
// (validate false) or not. `kept` receives the selected samples; `pre` hands TM-30 samples
// already selected for its grid.
struct samples;
result<colour_result> evaluate_colour_impl(spectrum_view spd, int lambda1, int lambda2, int step,
                                           bool validate, samples* kept = nullptr);
status calculate_TM_impl(spectrum_view spd, int lambda1, int lambda2, int step, bool validate,
                         tm30_result& out, const samples* pre = nullptr);

// CIE 1931 2° tristimulus values of the samples with k = 683 lm/W and Δλ = step.
XYZ_values xyz_2deg(const samples& s);

// CIE 13.3 on selected samples (all within 380-780 nm).
result<cri_result> cri_of_samples(const samples& s);

// Planck's law with the full 2° observer (360-830 nm, 1 nm), for the locus and the CCT table.
struct planck_basis {
    std::array<double, 471> inv_l5{};     // λ⁻⁵, λ in m
    std::array<double, 471> c2_over_l{};  // c2 / λ
    std::array<double, 471> xb{}, yb{}, zb{};
};
const planck_basis& basis();
uv_values planck_uv_exact(double T);

// Planck's law at whole nanometres 360-830 on an arbitrary scale (λ⁻⁵ / (e^(c2/λT) - 1)), for
// references that are normalised afterwards. exp - 1 is exact enough: c2/λT >= 0.17 up to
// 100000 K.
struct planck_fast {
    explicit planck_fast(double T) : b(basis()), inv_T(1.0 / T) {}
    double operator()(int w_nm) const {
        const auto i = static_cast<std::size_t>(w_nm - table_first_nm);
        return b.inv_l5[i] / (std::exp(b.c2_over_l[i] * inv_T) - 1.0);
    }
    const planck_basis& b;
    double inv_T;
};

// planck_fast(T) at the wavelengths wl[0..n) (within 360-830 nm), n <= 471, through exp_array.
void planck_fast_array(double T, const int* wl, int n, double* out);

// Relative Planckian radiance at λ (nm) and T, 1 at 560 nm.
inline double planck_relative(double lambda_nm, double T) {
    const double l = lambda_nm * 1e-9;
    const double l560 = 560e-9;
    const double r = l560 / l;
    return r * r * r * r * r * std::expm1(c2_planck / (l560 * T)) / std::expm1(c2_planck / (l * T));
}

// CIE daylight coefficients for correlated colour temperature T.
struct daylight_m {
    double M1 = 0;
    double M2 = 0;
};
daylight_m daylight_coefficients(double T);

// The fitted Planckian sums through the CES of the TM-30 evaluation, and the exact ones, at a
// reciprocal temperature of 200-1000 mired (for the tests of the fit).
void tm30_planck_samples(double mired, std::array<double, 297>& fitted, std::array<double, 297>& exact);

}  // namespace station::colorimetry::detail
