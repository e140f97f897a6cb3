/*
 * Turns spectra into tristimulus values, chromaticities, CCT with Duv, L*a*b* and dominant
 * wavelength, and builds daylight and Planckian spectra. Spectral input goes through a grid
 * collector that checks the window, optionally validates the rows and copies the wanted samples
 * into a buffer, which the integration loops weight with an observer table. Chromaticity then
 * flows from XYZ to xy to CIE 1960 uv, and from there into a search of a precomputed Planckian
 * table. The only shared state is a few function-local static tables, built on first use and just
 * read afterwards; the CCT table is itself computed from the Planck basis.
 */
#include "colorimetry/functions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "colorimetry/detail.h"
#include "colorimetry/kernels.h"
#include "colorimetry/locus.h"
#include "colorimetry/vmath.h"

namespace station::colorimetry {

namespace detail {

// Linear search of the list of accepted steps. The error text in check_window spells the steps out
// by hand, so the two have to change together.
bool legal_step(int step) {
    return std::find(LEGAL_SPD_LAMBDA_STEPS.begin(), LEGAL_SPD_LAMBDA_STEPS.end(), step) !=
           LEGAL_SPD_LAMBDA_STEPS.end();
}

namespace {

std::string nm_text(double nm) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g nm", nm);
    return buf;
}

// Has to run before collect() rounds the limits, because that rounding divides by the step. Equal
// limits pass here, but such a window holds at most one sample and is refused later by the
// two-sample minimum in collect_grid.
status check_window(int lambda1, int lambda2, int step) {
    if (!legal_step(step))
        return error{"wavelength step " + std::to_string(step) + " nm is not supported (1, 2, 5 or 10 nm)"};
    if (lambda1 < table_first_nm || lambda2 > table_last_nm || lambda1 > lambda2)
        return error{"wavelength range " + std::to_string(lambda1) + "-" + std::to_string(lambda2) +
                     " nm is outside 360-830 nm or empty"};
    return ok_status();
}

// Fills `out` with the rows whose wavelength is on the grid; `on_grid` decides membership and
// `next` gives the grid point after a wavelength.
template <class OnGrid>
status collect_grid(spectrum_view spd, int first, int last, int step, OnGrid on_grid, samples& out,
                    bool validate) {
    // Validation is optional so that a caller with already checked rows can skip a second pass.
    // The loop below relies on ascending whole-nm wavelengths.
    if (validate)
        if (auto st = validate_spectrum(spd); !st) return st;
    out.n = 0;
    out.step = step;
    // `expected` is the next grid wavelength still owed. Rows off the grid or outside the window
    // are skipped, while a grid row that is not the expected one reveals a gap: with step 5,
    // meeting 390 while 385 is owed reports 385. An unvalidated duplicate fails the same test.
    int expected = first;
    for (const auto& r : spd) {
        const int w = static_cast<int>(r.wavelength);
        if (w < first || w > last || !on_grid(w)) continue;
        if (w != expected) return error{"the spectrum has no value at " + std::to_string(expected) + " nm"};
        out.wl[static_cast<std::size_t>(out.n)] = w;
        out.val[static_cast<std::size_t>(out.n)] = r.value;
        ++out.n;
        expected += step;
    }
    // Catches a spectrum that stops early, which the loop cannot see: if the last row is 775 and
    // `last` is 780, `expected` is still 780 here.
    if (expected <= last) return error{"the spectrum has no value at " + std::to_string(expected) + " nm"};
    if (out.n < 2)
        return error{"too few samples in " + std::to_string(first) + "-" + std::to_string(last) + " nm"};
    return ok_status();
}

}  // namespace

// Samples lie on absolute multiples of the step, whatever the limits are. A window of 383-782 nm
// at step 5 gives (383 + 4) / 5 * 5 = 385 as the first and 782 / 5 * 5 = 780 as the last
// wavelength.
status collect(spectrum_view spd, int lambda1, int lambda2, int step, samples& out, bool validate) {
    if (auto st = check_window(lambda1, lambda2, step); !st) return st;
    // First multiple of the step at or above lambda1, last at or below lambda2.
    const int first = ((lambda1 + step - 1) / step) * step;
    const int last = (lambda2 / step) * step;
    // A narrow window can fall between two grid points: 381-384 nm at step 5 rounds to first = 385
    // and last = 380.
    if (first > last) return error{"no wavelength of the step in the range"};
    return collect_grid(
        spd, first, last, step, [step](int w) { return w % step == 0; }, out, validate);
}

// Unlike collect(), the grid is anchored at lambda1 and any positive step is accepted. For 382-780
// nm at step 5 the samples are 382, 387 and so on up to 382 + 79 * 5 = 777.
status collect_from_start(spectrum_view spd, int lambda1, int lambda2, int step, samples& out,
                          bool validate) {
    if (step <= 0 || lambda1 < table_first_nm || lambda2 > table_last_nm || lambda1 >= lambda2)
        return error{"wavelength range or step not usable"};
    const int last = lambda1 + ((lambda2 - lambda1) / step) * step;
    return collect_grid(
        spd, lambda1, last, step, [lambda1, step](int w) { return (w - lambda1) % step == 0; }, out,
        validate);
}

// Rectangular sum with the step as Δλ. The table has one row per nanometre from 360 nm, so a
// sample at 555 nm reads row 195; wavelengths outside 360-830 nm would index past the table, and
// the collectors' window checks rule them out. Column 0 is the wavelength, hence c[1] to c[3].
XYZ_values xyz_2deg(const samples& s) {
    double X = 0, Y = 0, Z = 0;
    for (int k = 0; k < s.n; ++k) {
        const auto& c = CMF_2DEG_360_830_1NM[static_cast<std::size_t>(s.wl[static_cast<std::size_t>(k)] -
                                                                      table_first_nm)];
        const double v = s.val[static_cast<std::size_t>(k)];
        X += v * c[1];
        Y += v * c[2];
        Z += v * c[3];
    }
    // The step enters once here instead of in each term, so `s.step` must match the spacing of the
    // samples.
    const double k = K_m * s.step;
    return {X * k, Y * k, Z * k};
}

// Holds the parts of Planck's law that do not depend on temperature, one entry per nanometre from
// 360 to 830, so that each new temperature costs one exponential per wavelength. Initialisation of
// a local static is thread-safe, and later calls get the same read-only object.
const planck_basis& basis() {
    static const planck_basis b = [] {
        planck_basis p;
        for (std::size_t i = 0; i < 471; ++i) {
            // Column 0 is in nanometres, whereas c2 is in m·K, so the wavelength is converted to
            // metres first.
            const double l = CMF_2DEG_360_830_1NM[i][0] * 1e-9;
            p.inv_l5[i] = 1.0 / (l * l * l * l * l);
            p.c2_over_l[i] = c2_planck / l;
            p.xb[i] = CMF_2DEG_360_830_1NM[i][1];
            p.yb[i] = CMF_2DEG_360_830_1NM[i][2];
            p.zb[i] = CMF_2DEG_360_830_1NM[i][3];
        }
        return p;
    }();
    return b;
}

// Sums the Planck spectrum against the 2° observer at 1 nm. The constant factors of radiance and
// the step are left out because they cancel in the u and v ratios.
uv_values planck_uv_exact(double T) {
    const planck_basis& b = basis();
    double X = 0, Y = 0, Z = 0;
    const double inv_T = 1.0 / T;
    for (std::size_t i = 0; i < 471; ++i) {
        // expm1 keeps precision where the exponent is small, as at long wavelengths and high
        // temperatures: with c2 = 1.4388e-2 m·K, 830 nm and 100000 K give about 0.17.
        const double p = b.inv_l5[i] / std::expm1(b.c2_over_l[i] * inv_T);
        X += p * b.xb[i];
        Y += p * b.yb[i];
        Z += p * b.zb[i];
    }
    const double d = X + 15 * Y + 3 * Z;
    return {4 * X / d, 6 * Y / d};
}

// Batch form for a list of wavelengths: gathers the exponents, runs exp_array over them once, then
// divides. `n` may not exceed 471 and each wavelength must lie in 360-830 nm, since both index
// fixed tables. The results are unnormalised, and 1 is subtracted after the exponential, unlike
// the expm1 in planck_uv_exact.
void planck_fast_array(double T, const int* wl, int n, double* out) {
    const planck_basis& b = basis();
    std::array<double, 471> x{}, e{};
    const double inv_T = 1.0 / T;
    for (int k = 0; k < n; ++k)
        x[static_cast<std::size_t>(k)] =
            b.c2_over_l[static_cast<std::size_t>(wl[k] - table_first_nm)] * inv_T;
    exp_array(x.data(), e.data(), static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        out[k] = b.inv_l5[static_cast<std::size_t>(wl[k] - table_first_nm)] /
                 (e[static_cast<std::size_t>(k)] - 1.0);
}

// Gets the daylight chromaticity from T, then the weights of S1 and S2. For T = 6500, xd is about
// 0.3128 and yd about 0.3292, so M is about -0.1374, and the rounded results are M1 = -0.296 and
// M2 = -0.688.
daylight_m daylight_coefficients(double T) {
    // CIE 15 daylight locus; the 4000-7000 K branch also serves below 4000 K and the upper one
    // above 25000 K.
    const double t = T, t2 = t * t, t3 = t2 * t;
    const double xd = t <= 7000 ? -4.6070e9 / t3 + 2.9678e6 / t2 + 0.09911e3 / t + 0.244063
                                : -2.0064e9 / t3 + 1.9018e6 / t2 + 0.24748e3 / t + 0.237040;
    const double yd = -3.000 * xd * xd + 2.870 * xd - 0.275;
    const double M = 0.0241 + 0.2562 * xd - 0.7341 * yd;
    double M1 = (-1.3515 - 1.7703 * xd + 5.9114 * yd) / M;
    double M2 = (0.0300 - 31.4424 * xd + 30.0717 * yd) / M;
    // CIE 15 rounds M1 and M2 to three decimals.
    M1 = std::round(M1 * 1000.0) / 1000.0;
    // Rounding happens before the weights reach the spectrum, so it shifts the resulting
    // illuminant slightly; removing it would change the output values.
    M2 = std::round(M2 * 1000.0) / 1000.0;
    return {M1, M2};
}

}  // namespace detail

using namespace detail;

// Each row gets one combined test, and the reason is worked out only once a row has failed. The
// order of the checks after that matters, because each message assumes the earlier causes are
// ruled out.
status validate_spectrum(spectrum_view spd) {
    if (spd.empty()) return error{"empty spectrum"};
    // Minus infinity lets the first row pass the ordering test without a special case.
    double prev = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < spd.size(); ++i) {
        const auto& r = spd[i];
        // Whole numbers by a cast rather than floor(), which is a library call on plain x86-64.
        const bool bad = !(std::fabs(r.wavelength) <= 100000) || !std::isfinite(r.value) || r.value < 0 ||
                         r.wavelength <= prev ||
                         static_cast<double>(static_cast<long>(r.wavelength)) != r.wavelength;
        prev = r.wavelength;
        if (!bad) continue;
        // The message is built only for the faulty row: this runs on every live frame.
        const std::string row = "row " + std::to_string(i + 1) + ": ";
        if (!std::isfinite(r.wavelength)) return error{row + "wavelength is not a finite number"};
        if (!std::isfinite(r.value))
            return error{row + "value at " + nm_text(r.wavelength) + " is not a finite number"};
        if (!(std::fabs(r.wavelength) <= 100000))
            return error{row + "wavelength " + nm_text(r.wavelength) + " is out of range"};
        if (r.wavelength != std::floor(r.wavelength))
            return error{row + "wavelength " + nm_text(r.wavelength) +
                         " is not a whole number of nanometres"};
        if (i > 0 && r.wavelength <= spd[i - 1].wavelength)
            return error{row + "wavelengths are not ascending"};
        // Reached only when the other causes have been excluded, so a negative value is what
        // remains.
        return error{row + "negative value at " + nm_text(r.wavelength)};
    }
    return ok_status();
}

result<XYZ_values> SPD_to_XYZ_range_step(spectrum_view spd, int lambda1, int lambda2, int step) {
    samples s;
    if (auto st = collect(spd, lambda1, lambda2, step, s); !st) return st.err();
    return xyz_2deg(s);
}

// Attaches wavelengths to the bare values and reuses the range form. With step 5 that picks 380,
// 385 and so on to 780, which is 81 of the 401 values.
result<XYZ_values> SPD_to_XYZ(std::span<const double> values_380_780_1nm, int step) {
    if (values_380_780_1nm.size() != 401)
        return error{"expected 401 values (380-780 nm at 1 nm), got " +
                     std::to_string(values_380_780_1nm.size())};
    spectrum rows(401);
    for (std::size_t i = 0; i < 401; ++i) rows[i] = {380.0 + static_cast<double>(i), values_380_780_1nm[i]};
    return SPD_to_XYZ_range_step(rows, 380, 780, step);
}

// Integrates with the caller's table, then derives the coordinates one from the other. A missing
// CCT is not an error: the other fields are still returned.
result<colorimetry_basic> calculate_colorimetry(spectrum_view spd, const table<401, 4>& cmf) {
    samples s;
    if (auto st = collect(spd, 380, 780, 1, s); !st) return st.err();
    double X = 0, Y = 0, Z = 0;
    for (int k = 0; k < s.n; ++k) {
        // `cmf` is indexed by sample position, not by wavelength. This holds because a successful
        // collect() at 1 nm from 380 makes sample k the one at 380 + k nm, so the table must also
        // start at 380 nm.
        const auto& c = cmf[static_cast<std::size_t>(k)];
        const double v = s.val[static_cast<std::size_t>(k)];
        X += v * c[1];
        Y += v * c[2];
        Z += v * c[3];
    }
    colorimetry_basic r;
    r.X = X * K_m;
    r.Y = Y * K_m;
    r.Z = Z * K_m;
    // Returns before any division, leaving the chromaticity at its zero defaults and CCT and Duv
    // empty.
    if (!(r.X + r.Y + r.Z > 0)) {
        r.dark = true;
        return r;
    }
    const xy_values c = XYZ_to_xy(r.X, r.Y, r.Z);
    r.x = c.x;
    r.y = c.y;
    const uv_values uv = xy_to_uv(c.x, c.y);
    r.u = uv.u;
    r.v = uv.v;
    if (auto t = uv_to_CCT_Duv(uv.u, uv.v)) {
        r.CCT = t->CCT;
        r.Duv = t->Duv;
    }
    return r;
}

xy_values XYZ_to_xy(double X, double Y, double Z) {
    const double s = X + Y + Z;
    if (s == 0 || !std::isfinite(s)) return {0, 0};
    return {X / s, Y / s};
}

// For equal-energy white (1/3, 1/3) the denominator is 6.333, giving u = 0.2105 and v = 0.3158.
uv_values xy_to_uv(double x, double y) {
    const double d = -2 * x + 12 * y + 3;
    if (d == 0 || !std::isfinite(d)) return {0, 0};
    return {4 * x / d, 6 * y / d};
}

upvp_values uv_to_upvp(double u, double v) {
    return {u, 1.5 * v};
}

// ---- CCT and Duv (Ohno 2013) ----

namespace {

// Three parallel arrays: index i is one temperature and its locus point, with T ascending.
struct planck_table {
    std::vector<double> T, u, v;
};

// 1000-100000 K in equal ratios of about 0.1 % (4608 entries), built once.
const planck_table& cct_table() {
    static const planck_table t = [] {
        planck_table p;
        const int n = 4608;
        // 4608 entries span 4607 intervals, so the ratio is 100^(1/4607), about 1.0010.
        const double ratio = std::pow(100.0, 1.0 / (n - 1));
        p.T.resize(n);
        p.u.resize(n);
        p.v.resize(n);
        for (int i = 0; i < n; ++i) {
            // The last entry is set directly so that rounding in pow() cannot move the end of the
            // table off 100000 K.
            const double T = i == n - 1 ? 100000.0 : 1000.0 * std::pow(ratio, i);
            const uv_values uv = planck_uv_exact(T);
            p.T[static_cast<std::size_t>(i)] = T;
            p.u[static_cast<std::size_t>(i)] = uv.u;
            p.v[static_cast<std::size_t>(i)] = uv.v;
        }
        return p;
    }();
    return t;
}

}  // namespace

// Finds the nearest table entry m, then refines between its two neighbours. The triangular
// solution serves points close to the locus and the parabolic one those further away.
std::optional<cct_duv> uv_to_CCT_Duv(double u, double v, bool limit_duv) {
    if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
    const planck_table& t = cct_table();
    const std::size_t n = t.T.size();
    // Squared distances suffice for the comparisons; roots are taken only for the three entries
    // used in the refinement.
    auto d2 = [&](std::size_t i) {
        const double du = u - t.u[i], dv = v - t.v[i];
        return du * du + dv * dv;
    };
    // Coarse pass every 32 entries, then the neighbourhood of the best coarse entry.
    constexpr std::size_t stride = 32;
    std::size_t best = 0;
    double best_d = d2(0);
    for (std::size_t i = stride; i < n; i += stride) {
        const double d = d2(i);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    // The coarse pass ends at index 4576, so the last entry, 4607, needs its own comparison.
    if (d2(n - 1) < best_d) best = n - 1;
    // The indices are unsigned, so the lower bound is tested before subtracting; otherwise it
    // would wrap around near the start of the table.
    const std::size_t lo = best > stride ? best - stride : 0;
    const std::size_t hi = std::min(n - 1, best + stride);
    std::size_t m = lo;
    best_d = d2(lo);
    for (std::size_t i = lo + 1; i <= hi; ++i) {
        const double d = d2(i);
        if (d < best_d) {
            best_d = d;
            m = i;
        }
    }
    // The refinement reads entries m - 1 and m + 1, so an end entry cannot be used.
    if (m == 0 || m == n - 1) return std::nullopt;  // nearest point at an end of 1000-100000 K

    const double T0 = t.T[m - 1], T1 = t.T[m], T2 = t.T[m + 1];
    const double d0 = std::sqrt(d2(m - 1)), d1 = std::sqrt(d2(m)), d2v = std::sqrt(d2(m + 1));
    // Triangular solution on the chord m-1 .. m+1.
    const double lu = t.u[m + 1] - t.u[m - 1], lv = t.v[m + 1] - t.v[m - 1];
    const double l = std::hypot(lu, lv);
    // x is the distance from entry m-1 to the foot of the perpendicular on the chord. It follows
    // from d0² - x² = d2v² - (l - x)². With d0 = d2v it is l / 2, and T lands midway between T0
    // and T2.
    const double x = (d0 * d0 - d2v * d2v + l * l) / (2 * l);
    double T = T0 + (T2 - T0) * x / l;
    const double v_tx = t.v[m - 1] + lv * x / l;
    // Duv is positive when the point has a larger v than the foot of the perpendicular.
    const double sign = v - v_tx < 0 ? -1.0 : 1.0;
    // For a point on the chord, rounding can make the difference slightly negative; the clamp
    // avoids the square root of a negative number.
    double duv = std::sqrt(std::max(0.0, d0 * d0 - x * x)) * sign;
    // Very near the locus, distance against temperature has a sharp, almost V-shaped minimum that
    // a parabola fits badly, so the triangular result is kept there.
    if (std::fabs(duv) >= 0.002) {
        // Parabolic solution: the parabola through (T, d) of the three entries, written around
        // T1 (the same parabola as Ohno's a T² + b T + c, without the cancellation).
        const double ta = T0 - T1, tb = T2 - T1;
        // With offsets from T1 the constant term is simply d1. For ta = -1 and tb = 1, D is 2 and
        // a becomes ((d0 - d1) + (d2v - d1)) / 2, the usual second difference.
        const double D = ta * tb * (ta - tb);
        const double a = (tb * (d0 - d1) - ta * (d2v - d1)) / D;
        const double b = (ta * ta * (d2v - d1) - tb * tb * (d0 - d1)) / D;
        const double tx = -b / (2 * a);
        T = T1 + tx;
        // The parabola models an unsigned distance, so the sign found in the triangular step is
        // applied again.
        duv = sign * (a * tx * tx + b * tx + d1);
    }
    // Written as a negation so that a NaN temperature, for example from a flat parabola, is also
    // rejected.
    if (!(T >= 1000.0 && T <= 100000.0)) return std::nullopt;
    if (limit_duv && std::fabs(duv) > 0.05) return std::nullopt;
    return cct_duv{T, duv};
}

// Uses the default limit, so a point with |Duv| above 0.05 gives no value here either.
std::optional<double> uv_to_CCT(double target_u, double target_v) {
    if (auto r = uv_to_CCT_Duv(target_u, target_v)) return r->CCT;
    return std::nullopt;
}

std::optional<double> uv_to_Duv(double u, double v) {
    if (auto r = uv_to_CCT_Duv(u, v)) return r->Duv;
    return std::nullopt;
}

std::optional<double> xy_to_CCT(double x, double y, bool limit_duv) {
    const uv_values uv = xy_to_uv(x, y);
    if (auto r = uv_to_CCT_Duv(uv.u, uv.v, limit_duv)) return r->CCT;
    return std::nullopt;
}

// For (0.3127, 0.3290), n is about 0.1348 and T about 6505 K. Non-finite input falls back to 6500
// K, so a caller gets a usable number in every case.
double xy_to_CCT_approx(double x, double y, int) {
    if (!std::isfinite(x) || !std::isfinite(y)) return 6500.0;
    const double den = 0.1858 - y;
    if (den == 0) return 100000.0;
    const double n = (x - 0.3320) / den;
    const double T = 449 * n * n * n + 3525 * n * n + 6823.3 * n + 5520.33;
    if (!std::isfinite(T)) return 100000.0;
    return std::clamp(T, 1000.0, 100000.0);
}

// ---- L*a*b* ----

Lab_values XYZ_to_Lab(double X, double Y, double Z) {
    if (!(Y > 0) || !std::isfinite(X + Y + Z)) return {0, 0, 0};
    constexpr double xw = 0.3127, yw = 0.3290;
    const double Yn = Y;
    const double Xn = xw / yw * Yn;
    const double Zn = (1 - xw - yw) / yw * Yn;
    auto f = [](double t) {
        constexpr double e = 216.0 / 24389.0;  // (6/29)³
        constexpr double k = 24389.0 / 27.0;   // (29/3)³
        // The two branches meet at t = (6/29)³, where both give 6/29, so f has no jump.
        return t > e ? std::cbrt(t) : (k * t + 16) / 116;
    };
    const double fx = f(X / Xn), fy = f(Y / Yn), fz = f(Z / Zn);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// ---- dominant wavelength ----

namespace {

// Angles of the spectral locus points seen from the equal-energy white, so that only the
// segments the ray can cross are intersected.
const std::array<double, 471>& locus_angles() {
    static const auto a = [] {
        std::array<double, 471> t{};
        const auto locus = spectral_locus_xy();
        for (std::size_t i = 0; i < 471; ++i)
            t[i] = std::atan2(locus[i].y - 1.0 / 3.0, locus[i].x - 1.0 / 3.0);
        return t;
    }();
    return a;
}

// Whether angle phi lies on the shorter arc between a and b (all in -π ... π).
bool between(double phi, double a, double b) {
    constexpr double margin = 1e-9;
    if (a > b) std::swap(a, b);
    if (b - a <= std::numbers::pi) return phi >= a - margin && phi <= b + margin;
    return phi <= a + margin || phi >= b - margin;  // the arc through ±π
}

}  // namespace

// Casts a line from the white through the point and looks for its crossings with the locus,
// forward and backward in one pass, then with the purple line. Non-finite input and a point at the
// white leave all fields empty.
dominant_wavelength_result find_dominant_wavelength(double x, double y) {
    dominant_wavelength_result r;
    constexpr double xw = 1.0 / 3.0, yw = 1.0 / 3.0;
    if (!std::isfinite(x) || !std::isfinite(y)) return r;
    // The direction is deliberately left unnormalised: t = 1 is then the point itself, and a
    // crossing at t = 2 means a purity of 1 / 2.
    const double dx = x - xw, dy = y - yw;
    const double len = std::hypot(dx, dy);
    if (len < 1e-9) return r;
    const auto locus = spectral_locus_xy();
    const auto& ang = locus_angles();
    const double phi = std::atan2(dy, dx);
    double back_phi = phi + std::numbers::pi;
    // Brings the opposite angle back into the range of atan2: phi = 1 gives 4.14, then -2.14.
    if (back_phi > std::numbers::pi) back_phi -= 2 * std::numbers::pi;
    // Intersection of the line W + t·d with the segment P + s·(Q - P).
    auto hit = [&](xy_values p, xy_values q, double& t, double& s) {
        const double ex = q.x - p.x, ey = q.y - p.y;
        const double den = dx * ey - dy * ex;
        // A parallel segment has no single crossing, and the division below needs a nonzero
        // denominator.
        if (den == 0) return false;
        const double wx = p.x - xw, wy = p.y - yw;
        t = (wx * ey - wy * ex) / den;
        s = (wx * dy - wy * dx) / den;
        // A ray through a locus point meets both segments at their shared end; the margin keeps
        // rounding from missing both.
        if (s < -1e-9 || s > 1 + 1e-9) return false;
        s = std::clamp(s, 0.0, 1.0);
        return true;
    };
    // Forward along the ray: the shortest wavelength whose segment it crosses (the red end of the
    // locus folds on itself, where longer wavelengths add nothing).
    std::optional<double> fwd, back;
    double t_fwd = 0;
    for (std::size_t i = 0; i + 1 < locus.size(); ++i) {
        const bool f = !fwd && between(phi, ang[i], ang[i + 1]);
        const bool bk = !back && between(back_phi, ang[i], ang[i + 1]);
        if (!f && !bk) continue;
        double t, s;
        if (!hit(locus[i], locus[i + 1], t, s)) continue;
        // s is the fraction of the 1 nm segment, so i = 190 with s = 0.25 is 550.25 nm.
        const double wl = 360.0 + static_cast<double>(i) + s;
        // The angle test only preselects; the sign of t decides whether the crossing counts as
        // forward or backward.
        if (t > 0 && !fwd) {
            fwd = wl;
            t_fwd = t;
        }
        if (t < 0 && !back) back = wl;
    }
    double t_purple = 0, s_purple = 0;
    // The purple line closes the locus from its 830 nm end to its 360 nm end. Only a forward
    // crossing counts.
    const bool purple_hit = hit(locus.back(), locus.front(), t_purple, s_purple) && t_purple > 0;
    // A locus crossing gives the dominant wavelength unless the purple line is met first. In that
    // case the backward crossing becomes the complementary wavelength, and the purity is measured
    // to the purple line.
    if (fwd && !(purple_hit && t_purple < t_fwd)) {
        r.dominant_wavelength = fwd;
        r.excitation_purity = 1.0 / t_fwd;
    } else {
        if (back) r.complementary_wavelength = back;
        if (purple_hit) r.excitation_purity = 1.0 / t_purple;
    }
    return r;
}

// ---- reference illuminants ----

result<spectrum> illuminant_D_from_T(double T, int lambda1, int lambda2, int step) {
    if (!(T > 0) || !std::isfinite(T)) return error{"temperature must be a positive number"};
    if (step <= 0 || lambda1 < table_first_nm || lambda2 > table_last_nm || lambda1 > lambda2)
        return error{"daylight illuminant: range must lie in 360-830 nm with a positive step"};
    const daylight_m m = daylight_coefficients(T);
    spectrum out;
    out.reserve(static_cast<std::size_t>((lambda2 - lambda1) / step + 1));
    for (int w = lambda1; w <= lambda2; w += step) {
        const auto& s = DAYLIGHT_S0_S1_S2_360_830_1NM[static_cast<std::size_t>(w - table_first_nm)];
        out.push_back({static_cast<double>(w), s[1] + m.M1 * s[2] + m.M2 * s[3]});
    }
    return out;
}

// Evaluates the formula for each wavelength instead of reading a table, so the range is not tied
// to 360-830 nm; it only has to be positive.
result<spectrum> planck_SPD_from_T(double T, int lambda1, int lambda2, int step) {
    if (!(T > 0) || !std::isfinite(T)) return error{"temperature must be a positive number"};
    if (step <= 0 || lambda1 <= 0 || lambda1 > lambda2) return error{"Planckian radiator: bad range or step"};
    spectrum out;
    out.reserve(static_cast<std::size_t>((lambda2 - lambda1) / step + 1));
    for (int w = lambda1; w <= lambda2; w += step)
        out.push_back({static_cast<double>(w), planck_relative(w, T)});
    return out;
}

// Each channel is limited to 255 before formatting, so it takes exactly two digits, and '#', six
// digits and the terminator fill the 8-byte buffer. A channel of 127.5 rounds to 128 and prints as
// "80".
std::string rgb_to_hex(double R, double G, double B) {
    auto ch = [](double c) {
        if (!(c > 0)) return 0;  // also NaN
        if (c >= 255) return 255;
        return static_cast<int>(std::lround(c));
    };
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", ch(R), ch(G), ch(B));
    return buf;
}

}  // namespace station::colorimetry

#if defined(STATION_COLORIMETRY_X86)
namespace station::colorimetry::detail {
// Both features are required because a processor reports them separately. The init call makes the
// query valid even when this runs before static constructors.
bool cpu_has_avx2_fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
}  // namespace station::colorimetry::detail
#endif
