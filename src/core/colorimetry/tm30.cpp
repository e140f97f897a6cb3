// ANSI/IES TM-30-18 (CIE 224:2017 fidelity with the TM-30 gamut and hue-bin quantities).
#include "colorimetry/tm30.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "colorimetry/constants.h"
#include "colorimetry/detail.h"
#include "colorimetry/functions.h"
#include "colorimetry/kernels.h"
#include "colorimetry/vmath.h"
#include "common/log.h"

namespace station::colorimetry {

using namespace detail;

namespace {

// Marks the quantities of a hue bin without samples, so that they cannot be mistaken for a
// measured zero.
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

// ---- CIECAM02 / CAM02-UCS with the TM-30-18 viewing conditions ----
constexpr double cam_La = 100.0;  // adapting luminance, cd/m²
constexpr double cam_Yb = 20.0;   // background
constexpr double cam_c = 0.69;    // average surround (F = 1, Nc = 1)
constexpr double cam_Nc = 1.0;
constexpr double cam_D = 1.0;  // complete adaptation

using mat3 = Eigen::Matrix3d;

const mat3& m_cat02() {
    static const mat3 m =
        (mat3() << 0.7328, 0.4296, -0.1624, -0.7036, 1.6975, 0.0061, 0.0030, 0.0136, 0.9834).finished();
    return m;
}

// Takes adapted CAT02 responses back to XYZ and on to HPE cone responses in one matrix. make_view
// puts it to the left of the adaptation step, so a sample needs a single 3×3 product.
const mat3& m_hpe_cat02_inv() {
    static const mat3 m = [] {
        mat3 hpe;
        hpe << 0.38971, 0.68898, -0.07868, -0.22981, 1.18340, 0.04641, 0.0, 0.0, 1.0;
        return mat3(hpe * m_cat02().inverse());
    }();
    return m;
}

// Holds what depends on the white alone. It is computed once per white by make_view and then
// shared by all samples that cam_batch converts under that white.
struct cam_view {
    mat3 M;  // XYZ -> adapted HPE cone responses R', G', B'
    double FL = 0, FL_100 = 0, FL_quarter = 0;
    double Nbb = 0, Ncb = 0, cz = 0, tcoef = 0, Aw = 0, n = 0;
};

// x^y for x > 0 through exp and log: about twice as fast as pow and within a few ulp, which is
// far below anything the fidelity indices can show.
inline double fast_pow(double x, double y) {
    // The test also sends zero, negative and NaN input to 0, which keeps the logarithm within its
    // domain.
    return x > 0 ? std::exp(y * std::log(x)) : 0.0;
}

// Compresses a cone response towards a limit of 400. The power works on the magnitude and the sign
// is put back afterwards, because adapted responses can be negative. cam_batch repeats this
// formula on arrays for the samples while make_view uses this one for the white, so a change here
// must be made there too.
inline double post_adapt(double x, double FL_100) {
    const double ax = std::fabs(x);
    const double p = fast_pow(FL_100 * ax, 0.42);
    const double r = 400 * p / (27.13 + p);
    return (x < 0 ? -r : r) + 0.1;
}

// Derives the viewing constants from the white. Yw must be positive, since it is a divisor and
// sits under a root. With Yw = 100, n is 0.2, Nbb about 1.0003 and cz = 0.69 · (1.48 + 0.447),
// about 1.33; FL comes to about 0.794 because k4 is tiny at this adapting luminance.
cam_view make_view(double Xw, double Yw, double Zw) {
    cam_view w;
    const Eigen::Vector3d rgb_w = m_cat02() * Eigen::Vector3d(Xw, Yw, Zw);
    Eigen::Vector3d Dg;
    // With complete adaptation this reduces to Yw / rgb_w[i], so the white itself gets three equal
    // adapted CAT02 responses.
    for (int i = 0; i < 3; ++i) Dg[i] = cam_D * Yw / rgb_w[i] + 1 - cam_D;
    w.M = m_hpe_cat02_inv() * Dg.asDiagonal() * m_cat02();
    const double k = 1.0 / (5 * cam_La + 1);
    const double k4 = k * k * k * k;
    w.FL = 0.2 * k4 * (5 * cam_La) + 0.1 * (1 - k4) * (1 - k4) * std::cbrt(5 * cam_La);
    w.FL_100 = w.FL / 100.0;
    w.FL_quarter = std::pow(w.FL, 0.25);
    w.n = cam_Yb / Yw;
    w.Nbb = w.Ncb = 0.725 * std::pow(1.0 / w.n, 0.2);
    const double z = 1.48 + std::sqrt(w.n);
    w.cz = cam_c * z;
    w.tcoef = std::pow(1.64 - std::pow(0.29, w.n), 0.73);
    const Eigen::Vector3d p = w.M * Eigen::Vector3d(Xw, Yw, Zw);
    const double Ra = post_adapt(p[0], w.FL_100), Ga = post_adapt(p[1], w.FL_100),
                 Ba = post_adapt(p[2], w.FL_100);
    // The white goes through the same compression and sum as a sample in cam_batch, so a sample
    // equal to the white has A = Aw and lightness J = 100.
    w.Aw = (2 * Ra + Ga + Ba / 20 - 0.305) * w.Nbb;
    return w;
}

// One sample in CAM02-UCS: Jp, ap and bp are the coordinates that colour differences are taken in,
// Mp is the length of (ap, bp), and J is the lightness before it is compressed into Jp.
struct cam_out {
    double Jp, ap, bp, Mp, J;
};

// CAM02-UCS of n <= 99 samples under one white. The powers and logarithms run over whole arrays
// (pow_array, log_array), the rest per sample.
void cam_batch(const cam_view& w, std::size_t n, const double* X, const double* Y, const double* Z,
               cam_out* out) {
    // Structure of arrays, one simple loop per step, so that the divisions and square roots
    // vectorise too.
    std::array<double, 297> c{}, pc{}, sgn{};
    const mat3& M = w.M;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            const auto kk = static_cast<Eigen::Index>(k);
            const double v = M(kk, 0) * X[i] + M(kk, 1) * Y[i] + M(kk, 2) * Z[i];
            // The sign is stored apart because the array power below is taken of the magnitude;
            // the loop after it multiplies the sign back in.
            sgn[3 * i + k] = v < 0 ? -1.0 : 1.0;
            c[3 * i + k] = w.FL_100 * std::fabs(v);
        }
    pow_array(c.data(), 0.42, pc.data(), 3 * n);
    for (std::size_t j = 0; j < 3 * n; ++j) pc[j] = sgn[j] * (400 * pc[j] / (27.13 + pc[j])) + 0.1;
    std::array<double, 99> ratio{}, t{}, cos_h{}, sin_h{}, q{}, tp{};
    // The eccentricity term needs cos(h + 2). Expanding it as cos h · cos 2 − sin h · sin 2 uses
    // the cosine and sine already found from a and b, so no trigonometric call per sample is
    // needed.
    const double c2 = std::cos(2.0), s2 = std::sin(2.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double R = pc[3 * i], G = pc[3 * i + 1], B = pc[3 * i + 2];
        const double a = R - 12 * G / 11 + B / 11;
        const double b = (R + G - 2 * B) / 9;
        const double r = std::sqrt(a * a + b * b);
        // A sample with a = b = 0 has no hue. It gets cosine 1 and sine 0, which avoids a division
        // by zero and still leaves ap and bp at zero, since its chroma is zero.
        const double inv = r > 0 ? 1.0 / r : 0.0;
        cos_h[i] = r > 0 ? a * inv : 1.0;
        sin_h[i] = b * inv;
        // e_t = (cos(h + 2) + 3.8) / 4 with h in radians.
        const double et = 0.25 * (cos_h[i] * c2 - sin_h[i] * s2 + 3.8);
        const double A = (2 * R + G + B / 20 - 0.305) * w.Nbb;
        // A non-positive achromatic response counts as black, so the power below gets no negative
        // base.
        ratio[i] = A > 0 ? A / w.Aw : 0.0;
        t[i] = (50000.0 / 13.0 * cam_Nc * w.Ncb * et * r) / (R + G + 21.0 / 20.0 * B);
    }
    // Halving the exponent gives the square root that the chroma term needs, and squaring q gives
    // J again, so one power serves both.
    pow_array(ratio.data(), w.cz / 2, q.data(), n);  // sqrt(J / 100)
    pow_array(t.data(), 0.9, tp.data(), n);
    std::array<double, 99> m1{}, lm{};
    const double kM = 0.0228 * w.tcoef * w.FL_quarter;
    // m1 is 1 + 0.0228·M, with M the colourfulness. The logarithm taken next, divided by 0.0228,
    // gives the compressed Mp, and M = 0 yields exactly 1 and so Mp = 0.
    for (std::size_t i = 0; i < n; ++i) m1[i] = 1 + kM * tp[i] * q[i];
    log_array(m1.data(), lm.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const double J = 100 * q[i] * q[i];
        const double Mp = lm[i] / 0.0228;
        // The lightness is stretched in the middle and fixed at the ends: J = 0 stays 0, J = 100
        // gives 170 / 1.7 = 100, and J = 50 gives 85 / 1.35, about 63.
        out[i] = {1.7 * J / (1 + 0.007 * J), Mp * cos_h[i], Mp * sin_h[i], Mp, J};
    }
}

// Hue angle in degrees, 0 <= h < 360, of the CAM02 opponent coordinates (the same angle as a', b').
double hue_deg(double ap, double bp) {
    double h = std::atan2(bp, ap) * (180.0 / std::numbers::pi);
    if (h < 0) h += 360.0;
    // Adding 360 to a tiny negative angle such as -1e-15 rounds to exactly 360, so the upper bound
    // has to be restored after the addition.
    if (h >= 360.0) h -= 360.0;
    return h;
}

// ---- precomputed tables for the full 380-780 nm, 1 nm grid ----
struct tm30_tables {
    std::array<double, 401> x10{}, y10{}, z10{}, x2{}, y2{}, z2{};
    // The daylight basis through the samples: Σ ρi·Sc·x̄10 (ȳ10, z̄10) for c = S0, S1, S2, and
    // the same without ρ (the white). A daylight reference then costs no spectral sum.
    std::array<std::array<std::array<double, 99>, 3>, 3> basis_sample{};  // [c][X, Y, Z][i]
    std::array<std::array<double, 3>, 3> basis_white{};                   // [c][X, Y, Z]
    // ρi(λ) of each CES along 380-780 nm, padded to an even length for row_sums.
    std::array<std::array<double, 402>, 99> ces_major{};
};

// Builds the tables on the first call; initialisation of a function-local static is thread-safe,
// and afterwards they are only read. The reflectances are turned from one row per wavelength into
// one row per sample, the layout row_sums expects. The padding column 401 keeps its initial zero
// and so adds nothing to a sum.
const tm30_tables& tables() {
    static const tm30_tables t = [] {
        tm30_tables r;
        for (std::size_t j = 0; j < 401; ++j) {
            r.x10[j] = CMF_10DEG_380_780_1NM[j][1];
            r.y10[j] = CMF_10DEG_380_780_1NM[j][2];
            r.z10[j] = CMF_10DEG_380_780_1NM[j][3];
            r.x2[j] = CMF_2DEG_380_780_1NM[j][1];
            r.y2[j] = CMF_2DEG_380_780_1NM[j][2];
            r.z2[j] = CMF_2DEG_380_780_1NM[j][3];
            for (std::size_t i = 0; i < 99; ++i) r.ces_major[i][j] = TM_30_CES_380_780_1NM[j][i + 1];
            for (std::size_t c = 0; c < 3; ++c) {
                const double sc = DAYLIGHT_S0_S1_S2_380_780_1NM[j][c + 1];
                const double w[3] = {sc * r.x10[j], sc * r.y10[j], sc * r.z10[j]};
                for (std::size_t q = 0; q < 3; ++q) {
                    // Both sums carry the same weight w[q], with and without the reflectance.
                    // Daylight is a linear mix of the three basis spectra, so its sample sums and
                    // its white follow later from the same coefficients.
                    r.basis_white[c][q] += w[q];
                    for (std::size_t i = 0; i < 99; ++i)
                        r.basis_sample[c][q][i] += TM_30_CES_380_780_1NM[j][i + 1] * w[q];
                }
            }
        }
        return r;
    }();
    return t;
}

// The Planckian reference through the CES for the full grid: Σλ ρi·c̄10·B(λ, T) / Σλ ȳ10·B(λ, T)
// for every sample i and c = x, y, z, as a function of reciprocal temperature. References up to
// 5000 K (200-1000 mired) use it; it is fitted once to the exact sums by piecewise Chebyshev
// series (16 pieces of 50 mired, 14 terms), which reproduce them to about 1e-13 relative
// (checked in the tests), so the six-spectrum sum of every evaluation shrinks to three.
struct planck_fit {
    // The range is in mired: 200 is 5000 K and 1000 is 1000 K. Together with the number of pieces
    // it fixes the width of 50 that both the fitting and the evaluation derive.
    static constexpr double lo = 200.0, hi = 1000.0;
    static constexpr int pieces = 16, terms = 14;
    std::vector<std::array<std::array<double, 297>, terms>> c;
};

// Sums the Planckian spectrum directly over the 401 wavelengths. Dividing by the Σ ȳ10·B of the
// same spectrum cancels its absolute scale, so the white has Y = 1 and the caller applies the
// factor 100. The output is interleaved as x, y, z per sample, the order in which
// calculate_TM_impl reads it.
void planck_samples_exact(double mired, std::array<double, 297>& out) {
    const tm30_tables& tb = tables();
    const planck_fast planck(1e6 / mired);
    std::array<std::array<double, 402>, 3> f{};
    double ny = 0;
    for (std::size_t j = 0; j < 401; ++j) {
        const double b = planck(static_cast<int>(j) + cri_first_nm);
        f[0][j] = b * tb.x10[j];
        f[1][j] = b * tb.y10[j];
        f[2][j] = b * tb.z10[j];
        ny += f[1][j];
    }
    std::array<std::array<double, 99>, 3> xyz;
    row_sums<3>(tb.ces_major, {f[0].data(), f[1].data(), f[2].data()}, xyz);
    for (std::size_t i = 0; i < 99; ++i)
        for (std::size_t q = 0; q < 3; ++q) out[3 * i + q] = xyz[q][i] / ny;
}

// Samples planck_samples_exact at the 14 Chebyshev nodes of each piece and turns the values into
// series coefficients. The first call therefore costs 16 · 14 = 224 direct evaluations; later
// calls return the stored fit.
const planck_fit& planck_ces_fit() {
    static const planck_fit fit = [] {
        planck_fit p;
        constexpr int N = planck_fit::terms;
        const double width = (planck_fit::hi - planck_fit::lo) / planck_fit::pieces;
        p.c.resize(planck_fit::pieces);
        std::array<std::array<double, 297>, N> node;
        for (int piece = 0; piece < planck_fit::pieces; ++piece) {
            const double a = planck_fit::lo + piece * width, mid = a + width / 2;
            for (int k = 0; k < N; ++k)
                planck_samples_exact(mid + width / 2 * std::cos(std::numbers::pi * (k + 0.5) / N),
                                     node[static_cast<std::size_t>(k)]);
            auto& c = p.c[static_cast<std::size_t>(piece)];
            for (int n = 0; n < N; ++n) {
                auto& cn = c[static_cast<std::size_t>(n)];
                cn.fill(0.0);
                for (int k = 0; k < N; ++k) {
                    // The discrete cosine weight for term n. The constant term gets half the
                    // factor of the others, which lets planck_samples add c[0] without halving it;
                    // the two must change together.
                    const double w =
                        std::cos(std::numbers::pi * n * (k + 0.5) / N) * (n == 0 ? 1.0 : 2.0) / N;
                    for (std::size_t r = 0; r < 297; ++r) cn[r] += w * node[static_cast<std::size_t>(k)][r];
                }
            }
        }
        return p;
    }();
    return fit;
}

// The fitted sums at `mired` (200 ... 1000), by Clenshaw's recurrence on all 297 at once.
void planck_samples(double mired, std::array<double, 297>& out) {
    const planck_fit& p = planck_ces_fit();
    const double width = (planck_fit::hi - planck_fit::lo) / planck_fit::pieces;
    // At 1000 mired the quotient is 16, one past the last piece, so the clamp keeps piece 15 and
    // the end point is evaluated there at t = 1.
    const int piece =
        std::clamp(static_cast<int>((mired - planck_fit::lo) / width), 0, planck_fit::pieces - 1);
    const double a = planck_fit::lo + piece * width;
    // Maps the piece onto -1 ... 1. For 230 mired the piece starts at 200, so t = (60 − 50) / 50 =
    // 0.2.
    const double t = (2 * (mired - a) - width) / width, t2 = 2 * t;
    const auto& c = p.c[static_cast<std::size_t>(piece)];
    std::array<double, 297> b1{}, b2{};
    // Runs from the highest term down, because each step needs the results of the two terms above
    // it. b2 must take the old b1 before b1 is overwritten. Term 0 is left for the closing line,
    // which multiplies by t and not by t2.
    for (int n = planck_fit::terms - 1; n >= 1; --n) {
        const auto& cn = c[static_cast<std::size_t>(n)];
        for (std::size_t r = 0; r < 297; ++r) {
            const double b0 = cn[r] + t2 * b1[r] - b2[r];
            b2[r] = b1[r];
            b1[r] = b0;
        }
    }
    for (std::size_t r = 0; r < 297; ++r) out[r] = c[0][r] + t * b1[r] - b2[r];
}

// A smooth form of max(0, 100 − factor·dE): large differences approach 0 without going negative. A
// difference of zero gives 10·ln(e^10 + 1), about 100.0005, so the unrounded index can slightly
// exceed 100.
inline double fidelity(double dE) {
    return 10 * std::log(std::exp((100 - TM30_SCALING_FACTOR * dE) / 10) + 1);
}

// Turns NaN and infinity into 0 for the headline indices. The unrounded value is stored beside
// them, so the undefined case can still be recognised there.
inline double round_or_zero(double v) {
    if (!std::isfinite(v)) return 0.0;
    return std::round(v) + 0.0;  // + 0.0 turns -0 into 0
}

// Unlike round_or_zero this passes NaN through, so an empty bin stays marked as empty.
inline double round2(double v) {
    return std::isfinite(v) ? std::round(v * 100.0) / 100.0 + 0.0 : v;
}

// The blended reference on the wavelengths wl[0..n).
void mixed_reference(double T, const int* wl, int n, const double* ybar10, double* out) {
    // The two spectra come on unrelated scales, so each is divided by its own Σ·ȳ10 before mixing.
    // The weights then act as shares of Y: halfway between the two limits each part supplies half
    // of it. Both sums run over the given wavelengths only, so ybar10 must match wl entry by
    // entry.
    const daylight_m m = daylight_coefficients(T);
    std::array<double, 401> p{}, d{};
    planck_fast_array(T, wl, n, p.data());
    double yp = 0, yd = 0;
    for (int k = 0; k < n; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const auto& s = DAYLIGHT_S0_S1_S2_380_780_1NM[static_cast<std::size_t>(wl[k] - cri_first_nm)];
        d[kk] = s[1] + m.M1 * s[2] + m.M2 * s[3];
        yp += p[kk] * ybar10[k];
        yd += d[kk] * ybar10[k];
    }
    const double wd = (T - TM30_BLEND_LOW_K) / (TM30_BLEND_HIGH_K - TM30_BLEND_LOW_K);
    const double wp = 1 - wd;
    for (int k = 0; k < n; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        out[k] = wp * p[kk] / yp + wd * d[kk] / yd;
    }
}

}  // namespace

namespace detail {
// Gives both results for one temperature, so that the fit can be compared with the direct sums it
// stands for.
void tm30_planck_samples(double mired, std::array<double, 297>& fitted, std::array<double, 297>& exact) {
    planck_samples(mired, fitted);
    planck_samples_exact(mired, exact);
}
}  // namespace detail

// ---- primitives ----

double TM_30_18_sumproduct(std::span<const double> a, std::span<const double> b) {
    double s = 0;
    // The shorter length decides, so surplus values in the longer span are ignored.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

double TM_30_18_sum3product(std::span<const double> a, std::span<const double> b, std::span<const double> c) {
    double s = 0;
    const std::size_t n = std::min({a.size(), b.size(), c.size()});
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i] * c[i];
    return s;
}

double TM_30_18_sumarray(std::span<const double> a) {
    double s = 0;
    for (double v : a) s += v;
    return s;
}

result<std::vector<std::array<double, 100>>> generate_CES_range_step(int lambda1, int lambda2, int step) {
    if (step <= 0 || lambda1 < cri_first_nm || lambda2 > cri_last_nm || lambda1 > lambda2)
        return error{"CES: range must lie in 380-780 nm with a positive step"};
    std::vector<std::array<double, 100>> out;
    // lambda2 is included only when the step reaches it: 380 to 400 by 7 gives 380, 387 and 394.
    for (int w = lambda1; w <= lambda2; w += step)
        out.push_back(TM_30_CES_380_780_1NM[static_cast<std::size_t>(w - cri_first_nm)]);
    return out;
}

std::array<double, 6> TM_30_18_CalcCAM02(double Xw, double Yw, double Zw, double X, double Y, double Z) {
    const cam_view v = make_view(Xw, Yw, Zw);
    cam_out o;
    // A batch of one, so a single colour follows the same arithmetic as the 99 samples of the
    // evaluation.
    cam_batch(v, 1, &X, &Y, &Z, &o);
    return {o.Jp, o.ap, o.bp, o.Mp, o.J, hue_deg(o.ap, o.bp)};
}

// Uses the shoelace formula, with the index j wrapping round to close the polygon. The absolute
// value makes the direction of travel irrelevant. A single NaN vertex makes the whole area NaN,
// which is how an empty hue bin shows up in Rg_exact.
double TM_30_18_PolygonArea(std::span<const double> x, std::span<const double> y, std::size_t n) {
    n = std::min({n, x.size(), y.size()});
    if (n < 3) return 0.0;
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        s += x[i] * y[j] - x[j] * y[i];
    }
    return std::fabs(s) / 2;  // NaN stays NaN
}

result<spectrum> TM_30_18_CalcMixedRefSPD(double CCT, std::span<const double> ybar10, int lambda1,
                                          int lambda2, int step) {
    // Written as !(CCT > 0) so that NaN is refused as well. The range limits also bound the loop
    // below to 401 wavelengths, the size of the fixed arrays.
    if (!(CCT > 0) || step <= 0 || lambda1 < cri_first_nm || lambda2 > cri_last_nm || lambda1 > lambda2)
        return error{"blended reference: bad temperature, range or step"};
    std::array<int, 401> wl{};
    int n = 0;
    for (int w = lambda1; w <= lambda2; w += step) wl[static_cast<std::size_t>(n++)] = w;
    // mixed_reference receives a bare pointer and reads n values from it, so the length must be
    // checked before the call.
    if (ybar10.size() != static_cast<std::size_t>(n))
        return error{"blended reference: ybar10 has the wrong length"};
    std::array<double, 401> out{};
    mixed_reference(CCT, wl.data(), n, ybar10.data(), out.data());
    spectrum s(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        s[static_cast<std::size_t>(k)] = {static_cast<double>(wl[static_cast<std::size_t>(k)]),
                                          out[static_cast<std::size_t>(k)]};
    return s;
}

int TM_30_18_hue_bin(double hue_deg) {
    // Tested before the cast, because converting a non-finite double to int is undefined. The
    // clamp then keeps rounding at the top of the circle from producing a bin 17.
    if (!std::isfinite(hue_deg)) return 1;
    const int b = static_cast<int>(hue_deg / TM30_BIN_WIDTH_DEG) + 1;
    return std::clamp(b, 1, 16);
}

const std::array<std::string, 99>& ces_display_colours() {
    static const auto c = [] {
        std::array<std::string, 99> a;
        for (std::size_t i = 0; i < 99; ++i)
            a[i] = rgb_to_hex(CES_REF_RGB[i].R, CES_REF_RGB[i].G, CES_REF_RGB[i].B);
        return a;
    }();
    return c;
}

// ---- the evaluation ----

result<tm30_result> calculate_TM(spectrum_view spd, int lambda1, int lambda2, int step) {
    // Built in place: the result is large and is not copied on the way out.
    result<tm30_result> out{tm30_result{}};
    // Fills the result that already sits inside `out`. On failure the partly written values are
    // dropped and just the error is returned.
    if (auto st = detail::calculate_TM_impl(spd, lambda1, lambda2, step, true, *out); !st) return st.err();
    return out;
}

// Runs the evaluation from the samples to the hue graphic, writing each step into r. r must arrive
// freshly initialised: bin_count is incremented, and Duv and CCT_approximated are set on some
// paths but not cleared on the others. When `pre` is given, collection and validation are skipped,
// so its samples must belong to the same range and step.
status detail::calculate_TM_impl(spectrum_view spd, int lambda1, int lambda2, int step, bool validate,
                                 tm30_result& r, const samples* pre) {
    auto log = [](auto level, const std::string& text) { logging::get("colorimetry")->log(level, text); };
    if (step <= 0 || lambda1 < cri_first_nm || lambda2 > cri_last_nm || lambda1 >= lambda2) {
        log(spdlog::level::err, "steps wrong");
        return error{"TM-30: range must lie in 380-780 nm with a positive step"};
    }
    // Ensures that lambda2 is itself a sample. Over 380-780 nm a step of 5 passes and gives 81
    // samples, while 7 leaves a remainder of 1 and is refused.
    if ((lambda2 - lambda1) % step != 0) {
        log(spdlog::level::err, "steps wrong");
        return error{"steps wrong: the step does not divide the wavelength range"};
    }
    samples local;
    if (!pre)
        if (auto st = collect_from_start(spd, lambda1, lambda2, step, local, validate); !st) {
            log(spdlog::level::err, "TM-30: " + st.err().what());
            return st.err();
        }
    const samples& s = pre ? *pre : local;
    const int n = s.n;
    const tm30_tables& tb = tables();
    // The precomputed daylight and Planckian sums cover exactly this grid, so other ranges and
    // steps must take the direct sums further down.
    const bool full = lambda1 == 380 && lambda2 == 780 && step == 1;

    // Observer values on the samples.
    std::array<double, 401> x10{}, y10{}, z10{}, x2{}, y2{}, z2{};
    for (int k = 0; k < n; ++k) {
        // k counts samples while j is the place on the 1 nm grid. With a step of 5 from 380 nm, k
        // = 2 is 390 nm and j = 10.
        const auto j = static_cast<std::size_t>(s.wl[static_cast<std::size_t>(k)] - cri_first_nm);
        const auto kk = static_cast<std::size_t>(k);
        x10[kk] = tb.x10[j], y10[kk] = tb.y10[j], z10[kk] = tb.z10[j];
        x2[kk] = tb.x2[j], y2[kk] = tb.y2[j], z2[kk] = tb.z2[j];
    }

    // Step 4: normalise the test spectrum to Σ S·ȳ10 = 100.
    r.spd_count = n;
    double sy10 = 0;
    for (int k = 0; k < n; ++k) sy10 += s.val[static_cast<std::size_t>(k)] * y10[static_cast<std::size_t>(k)];
    // The negated comparison also catches a NaN sum. Without this check the scale 100 / sy10 could
    // be infinite, negative or NaN and would spoil all later quantities.
    if (!(sy10 > 0)) {
        log(spdlog::level::err, "zerodivision");
        return error{"zerodivision: the spectrum holds no light"};
    }
    auto& S = r.test_spd;
    double sx2 = 0, sy2 = 0, sz2 = 0, ssum = 0;
    for (int k = 0; k < n; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        S[kk] = s.val[kk] * (100.0 / sy10);
        r.wv_base[kk] = s.wl[kk];
        sx2 += S[kk] * x2[kk];
        sy2 += S[kk] * y2[kk];
        sz2 += S[kk] * z2[kk];
        ssum += S[kk];
    }

    // Step 5: chromaticity, CCT, Duv and LER of the test source (2° observer).
    const double den = sx2 + sy2 + sz2;
    r.x = sx2 / den;
    r.y = sy2 / den;
    const uv_values uv = xy_to_uv(r.x, r.y);
    r.u = uv.u;
    r.v = uv.v;
    const upvp_values upvp = uv_to_upvp(uv.u, uv.v);
    r.up = upvp.up;
    r.vp = upvp.vp;
    // A ratio of two sums over the same samples, so both the normalisation to 100 and the
    // wavelength step cancel.
    r.LER = K_m * sy2 / ssum;
    const auto cd = uv_to_CCT_Duv(uv.u, uv.v);
    // Step 6.
    if (cd) {
        r.CCT = cd->CCT;
        r.Duv = cd->Duv;
    } else {
        // Duv stays unset on this path. The checks below rely on that: step 7 tests r.Duv itself,
        // and step 8 tests cd before it dereferences Duv.
        r.CCT = xy_to_CCT_approx(r.x, r.y, 1);
        r.CCT_approximated = true;
        log(spdlog::level::warn, "CCT is out of the range of the CCT routine; the approximation is used (" +
                                     std::to_string(r.CCT) + " K)");
    }
    // Step 7.
    if (!r.Duv) {
        log(spdlog::level::warn, "Duv is not available for this chromaticity");
    } else if (*r.Duv > 0.04 || *r.Duv < -0.04) {
        // This and the following check are logged only; the evaluation continues and still returns
        // its indices.
        log(spdlog::level::warn, "Error: The chromaticity of the SPD is too far off blackbody locus.");
    }
    // Step 8.
    if (cd && (*r.Duv > 0.0091 || *r.Duv < -0.018 || r.CCT < 2136 || r.CCT > 7042))
        log(spdlog::level::warn,
            "The chromaticity is outside the range specified in ANSI C78.377-2017. Interpret results with "
            "caution.");

    // Step 9: the reference illuminant, normalised to Σ R·ȳ10 = 100.
    auto& R = r.ref_spd;
    // The limits themselves belong to the pure references, so the blend weight lies strictly
    // between 0 and 1 in the last branch. The full-grid shortcut derives its weight from
    // r.reference and must stay in step with this choice.
    if (r.CCT <= TM30_BLEND_LOW_K) {
        r.reference = tm30_reference::planckian;
        planck_fast_array(r.CCT, s.wl.data(), n, R.data());
    } else if (r.CCT >= TM30_BLEND_HIGH_K) {
        r.reference = tm30_reference::daylight;
        const daylight_m m = daylight_coefficients(r.CCT);
        for (int k = 0; k < n; ++k) {
            const auto& d = DAYLIGHT_S0_S1_S2_380_780_1NM[static_cast<std::size_t>(
                s.wl[static_cast<std::size_t>(k)] - cri_first_nm)];
            R[static_cast<std::size_t>(k)] = d[1] + m.M1 * d[2] + m.M2 * d[3];
        }
    } else {
        r.reference = tm30_reference::blended;
        mixed_reference(r.CCT, s.wl.data(), n, y10.data(), R.data());
    }
    double ry10 = 0;
    for (int k = 0; k < n; ++k) ry10 += R[static_cast<std::size_t>(k)] * y10[static_cast<std::size_t>(k)];
    // Also stops a NaN temperature: it fails both comparisons above, falls into the blended branch
    // and makes this sum NaN.
    if (!(ry10 > 0)) return error{"the reference illuminant holds no light"};
    for (int k = 0; k < n; ++k) R[static_cast<std::size_t>(k)] *= 100.0 / ry10;

    // Step 10: sample colours under test and reference (10° observer). The weighted spectra sit
    // on the 1 nm grid of the CES table, zero where the evaluation has no sample.
    std::array<std::array<double, 402>, 6> f;
    // The full grid writes every wavelength of every row; only the padding needs a value.
    if (full)
        for (auto& row : f) row[401] = 0.0;
    else
        for (auto& row : f) row.fill(0.0);
    // The Y of both whites is entered as 100 because both spectra were just normalised to it; X
    // and Z are accumulated in the loop.
    double wt[3] = {0, 100.0, 0}, wr[3] = {0, 100.0, 0};
    for (int k = 0; k < n; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const auto j = static_cast<std::size_t>(s.wl[kk] - cri_first_nm);
        f[0][j] = S[kk] * x10[kk];
        f[1][j] = S[kk] * y10[kk];
        f[2][j] = S[kk] * z10[kk];
        f[3][j] = R[kk] * x10[kk];
        f[4][j] = R[kk] * y10[kk];
        f[5][j] = R[kk] * z10[kk];
        wt[0] += f[0][j];
        wt[2] += f[2][j];
        wr[0] += f[3][j];
        wr[2] += f[5][j];
    }
    std::array<std::array<double, 99>, 3> test_xyz, ref_xyz;
    if (full) {
        // Only the test spectrum is summed; the reference comes from the daylight basis and the
        // fitted Planckian sums, each normalised to ȳ10 = 1 and blended as the reference is.
        row_sums<3>(tb.ces_major, {f[0].data(), f[1].data(), f[2].data()}, test_xyz);
        const double wd = r.reference == tm30_reference::daylight ? 1.0
                          : r.reference == tm30_reference::planckian
                              ? 0.0
                              : (r.CCT - TM30_BLEND_LOW_K) / (TM30_BLEND_HIGH_K - TM30_BLEND_LOW_K);
        // Cleared first because the Planckian part below adds to these sums, and a purely
        // Planckian reference skips the daylight part that would otherwise have set them.
        for (auto& q : ref_xyz) q.fill(0.0);
        if (wd > 0) {
            const daylight_m m = daylight_coefficients(r.CCT);
            const double w[3] = {1.0, m.M1, m.M2};
            double yd = 0;
            for (std::size_t c = 0; c < 3; ++c) yd += w[c] * tb.basis_white[c][1];
            // yd is the Y of the unscaled daylight white, so this factor brings the daylight share
            // to a Y of 100·wd.
            const double kd = 100.0 * wd / yd;
            for (std::size_t q = 0; q < 3; ++q)
                for (std::size_t i = 0; i < 99; ++i)
                    ref_xyz[q][i] = kd * (tb.basis_sample[0][q][i] + w[1] * tb.basis_sample[1][q][i] +
                                          w[2] * tb.basis_sample[2][q][i]);
        }
        if (wd < 1) {
            std::array<double, 297> p;
            planck_samples(1e6 / r.CCT, p);
            // The fitted sums already refer to a white with Y = 1, so 100·(1 − wd) is the whole
            // scale. With wd = 0.25 daylight supplies 25 of the white's Y and the Planckian part
            // 75.
            for (std::size_t i = 0; i < 99; ++i)
                for (std::size_t q = 0; q < 3; ++q) ref_xyz[q][i] += 100.0 * (1 - wd) * p[3 * i + q];
        }
    } else {
        std::array<std::array<double, 99>, 6> both;
        // The other grids have no precomputed sums, so test and reference are summed together in
        // one pass over the reflectances. Rows 0 to 2 belong to the test and rows 3 to 5 to the
        // reference.
        row_sums<6>(tb.ces_major,
                    {f[0].data(), f[1].data(), f[2].data(), f[3].data(), f[4].data(), f[5].data()}, both);
        for (std::size_t q = 0; q < 3; ++q) {
            test_xyz[q] = both[q];
            ref_xyz[q] = both[q + 3];
        }
    }
    // Test and reference are each adapted to their own white, so the differences below compare how
    // the samples look under each source and not the tint of the sources.
    const cam_view vt = make_view(wt[0], wt[1], wt[2]);
    const cam_view vr = make_view(wr[0], wr[1], wr[2]);
    std::array<cam_out, 99> cam_t, cam_r;
    cam_batch(vt, 99, test_xyz[0].data(), test_xyz[1].data(), test_xyz[2].data(), cam_t.data());
    cam_batch(vr, 99, ref_xyz[0].data(), ref_xyz[1].data(), ref_xyz[2].data(), cam_r.data());
    double sum_dE = 0;
    for (int i = 0; i < 99; ++i) {
        const auto ii = static_cast<std::size_t>(i);
        const cam_out& ct = cam_t[ii];
        const cam_out& cr = cam_r[ii];
        r.Jab_test[ii] = {ct.Jp, ct.ap, ct.bp};
        r.Jab_ref[ii] = {cr.Jp, cr.ap, cr.bp};
        // The bin follows the reference hue alone. Each sample therefore falls into the same bin
        // for both sources, and the bin means compare the same set of samples.
        r.hue_ref[ii] = hue_deg(cr.ap, cr.bp);
        r.bin[ii] = TM_30_18_hue_bin(r.hue_ref[ii]);
        const double dJ = cr.Jp - ct.Jp, da = cr.ap - ct.ap, db = cr.bp - ct.bp;
        r.delta_E[ii] = std::sqrt(dJ * dJ + da * da + db * db);
        r.Rf_i[ii] = fidelity(r.delta_E[ii]);
        sum_dE += r.delta_E[ii];
    }
    // Step 11.
    r.Rf_exact = fidelity(sum_dE / 99);
    r.Rf = round_or_zero(r.Rf_exact);

    // Step 12: bin means.
    std::array<double, 16> sat{}, sbt{}, sar{}, sbr{}, sde{};
    for (int i = 0; i < 99; ++i) {
        const auto ii = static_cast<std::size_t>(i);
        const auto j = static_cast<std::size_t>(r.bin[ii] - 1);
        ++r.bin_count[j];
        sat[j] += r.Jab_test[ii][1];
        sbt[j] += r.Jab_test[ii][2];
        sar[j] += r.Jab_ref[ii][1];
        sbr[j] += r.Jab_ref[ii][2];
        sde[j] += r.delta_E[ii];
    }
    for (std::size_t j = 0; j < 16; ++j) {
        const int c = r.bin_count[j];
        if (c == 0) {
            // NaN avoids a division by zero count and carries on into the polygon areas: one empty
            // bin makes Rg_exact NaN, and Rg is then reported as 0.
            r.a_test[j] = r.b_test[j] = r.a_ref[j] = r.b_ref[j] = nan_v;
            r.Rf_hj[j] = nan_v;
            continue;
        }
        r.a_test[j] = sat[j] / c;
        r.b_test[j] = sbt[j] / c;
        r.a_ref[j] = sar[j] / c;
        r.b_ref[j] = sbr[j] / c;
        r.Rf_hj[j] = fidelity(sde[j] / c);
    }
    // Step 13.
    const double At = TM_30_18_PolygonArea(r.a_test, r.b_test, 16);
    const double Ar = TM_30_18_PolygonArea(r.a_ref, r.b_ref, 16);
    // 100 means that the test polygon encloses the same area as the reference polygon; a larger
    // value means a wider gamut.
    r.Rg_exact = 100 * At / Ar;
    r.Rg = round_or_zero(r.Rg_exact);

    // Step 14: per-bin shifts and the paths of the hue graphic.
    for (std::size_t j = 0; j < 16; ++j) {
        if (r.bin_count[j] == 0) {
            r.path_x_test[j] = r.path_y_test[j] = r.path_x_ref[j] = r.path_y_ref[j] = nan_v;
            r.Rcs_hj[j] = r.Rhs_hj[j] = r.Rcs_hj_exact[j] = r.Rhs_hj_exact[j] = nan_v;
            continue;
        }
        // The centre angle of the bin: 11.25° for j = 0, then steps of 22.5° up to 348.75° for j =
        // 15.
        const double theta = -std::numbers::pi / 16 + static_cast<double>(j + 1) * std::numbers::pi / 8;
        const double ct = std::cos(theta), st = std::sin(theta);
        // The chroma of the mean reference colour. Dividing by it makes the shifts relative, so
        // the reference can be drawn as a unit circle whatever the chroma of the bin.
        const double rad = std::hypot(r.a_ref[j], r.b_ref[j]);
        const double da = (r.a_test[j] - r.a_ref[j]) / rad;
        const double db = (r.b_test[j] - r.b_ref[j]) / rad;
        r.path_x_ref[j] = ct;
        r.path_y_ref[j] = st;
        r.path_x_test[j] = ct + da;
        r.path_y_test[j] = st + db;
        // Splits the shift into a part along the radius, as a percentage of chroma, and one across
        // it, positive towards larger hue angles. For da = 0.1 and db = 0 in the first bin, the
        // chroma shift is 9.81, shown as 10, and the hue shift is -0.0195, shown as -0.02.
        r.Rcs_hj_exact[j] = 100 * (da * ct + db * st);
        r.Rhs_hj_exact[j] = db * ct - da * st;
        r.Rcs_hj[j] = std::isfinite(r.Rcs_hj_exact[j]) ? std::round(r.Rcs_hj_exact[j]) + 0.0 : nan_v;
        r.Rhs_hj[j] = round2(r.Rhs_hj_exact[j]);
    }
    return ok_status();
}

}  // namespace station::colorimetry
