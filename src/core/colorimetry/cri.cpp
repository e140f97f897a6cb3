// CIE 13.3-1995 colour rendering indices.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "colorimetry/detail.h"
#include "colorimetry/functions.h"
#include "colorimetry/kernels.h"

namespace station::colorimetry {

using namespace detail;

namespace {

// CIE 1960 chromaticity together with the luminance it was computed from.
struct uvY {
    double u, v, Y;
};

uvY to_uvY(double X, double Y, double Z) {
    // For X = Y = Z = 100 the denominator is 1900, so u = 400 / 1900 = 0.2105 and v = 600 / 1900 =
    // 0.3158. A common factor on X, Y, Z cancels in u and v.
    const double d = X + 15 * Y + 3 * Z;
    return {4 * X / d, 6 * Y / d, Y};
}

// c and d of the von Kries transform in CIE 1960 UCS.
inline double c_of(double u, double v) {
    return (4 - u - 10 * v) / v;
}
// Like c, this divides by v, so it has no finite value for a colour with Y = 0.
inline double d_of(double u, double v) {
    return (1.708 * v + 0.404 - 1.481 * u) / v;
}

// Lane sums of one spectrum: x̄ ȳ z̄, then ρi·x̄, ρi·ȳ, ρi·z̄ of the 14 samples.
using cri_row = std::array<double, 45>;

// `cmf(w)` gives x̄ ȳ z̄ at wavelength w; `sum2(test, ref, t, r)` the lane sums of the test and
// reference values on the samples; `day(w)` S0 S1 S2.
template <class Cmf, class Sum2, class Day>
result<cri_result> cri_core(int n, const int* wl, const double* val, Cmf cmf, Sum2 sum2, Day day) {
    // A first pass for the test white alone: its chromaticity fixes the CCT, and the reference
    // cannot be built without that. Scale does not matter here because it cancels in u and v.
    double Xt = 0, Yt = 0, Zt = 0;
    for (int k = 0; k < n; ++k) {
        const auto c = cmf(wl[k]);
        Xt += val[k] * c[0];
        Yt += val[k] * c[1];
        Zt += val[k] * c[2];
    }
    // Written so that a NaN sum fails as well.
    if (!(Yt > 0)) return error{"the spectrum holds no light"};
    const uvY wt = to_uvY(Xt, Yt, Zt);
    const auto cct = uv_to_CCT_Duv(wt.u, wt.v);
    if (!cct) return error{"no correlated colour temperature, so no reference illuminant"};
    const double T = cct->CCT;

    // Reference illuminant at the test CCT on the same samples.
    std::array<double, 471> ref{};
    // Exactly 5000 K already takes the daylight branch. The two branches may have different
    // scales, since kr normalises the reference later.
    if (T < 5000) {
        planck_fast_array(T, wl, n, ref.data());
    } else {
        const daylight_m m = daylight_coefficients(T);
        for (int k = 0; k < n; ++k) {
            const auto s = day(wl[k]);
            // The reference is stored by sample position k, not by wavelength, to line up with
            // val.
            ref[static_cast<std::size_t>(k)] = s[0] + m.M1 * s[1] + m.M2 * s[2];
        }
    }
    cri_row acc_t, acc_r;
    sum2(val, ref.data(), acc_t, acc_r);
    if (!(acc_r[1] > 0)) return error{"reference illuminant holds no light"};
    // Brings both whites to Y = 100, so the units and the sample spacing drop out. A test sum of
    // 50 gives kt = 2, which is then applied to all the test colour samples too.
    const double kt = 100.0 / acc_t[1], kr = 100.0 / acc_r[1];

    const uvY wk = to_uvY(acc_t[0] * kt, 100.0, acc_t[2] * kt);
    const uvY wr = to_uvY(acc_r[0] * kr, 100.0, acc_r[2] * kr);
    const double ck = c_of(wk.u, wk.v), dk = d_of(wk.u, wk.v);
    const double cr = c_of(wr.u, wr.v), dr = d_of(wr.u, wr.v);
    // Ratios of the reference white to the test white. When the whites coincide both are 1 and the
    // adaptation changes nothing.
    const double fc = cr / ck, fd = dr / dk;
    // The adapted test white, by the same transform (it equals the reference white).
    auto adapt = [&](double c, double d, double& u, double& v) {
        // Takes c and d of a colour under the test light and returns the u, v it has after
        // adaptation to the reference white; the numerators and v share this denominator.
        const double den = 16.518 + 1.481 * fc * c - fd * d;
        u = (10.872 + 0.404 * fc * c - 4 * fd * d) / den;
        v = 5.520 / den;
    };
    double uk_a, vk_a;
    adapt(ck, dk, uk_a, vk_a);

    cri_result out;
    double sum8 = 0;
    for (std::size_t i = 0; i < 14; ++i) {
        // Slots 0-2 hold the white, so sample i starts at 3 + 3i: 3 for the first and 42 for the
        // last, which ends at slot 44 of 45.
        const std::size_t q = 3 + 3 * i;
        const uvY sr = to_uvY(acc_r[q] * kr, acc_r[q + 1] * kr, acc_r[q + 2] * kr);
        const uvY st = to_uvY(acc_t[q] * kt, acc_t[q + 1] * kt, acc_t[q + 2] * kt);
        double ua, va;
        adapt(c_of(st.u, st.v), d_of(st.u, st.v), ua, va);
        // CIE 1964 U*V*W*.
        const double Wr = 25 * std::cbrt(sr.Y) - 17;
        // U* and V* are measured from the white of the same side: the reference white here, the
        // adapted test white below. Y is on the scale where white is 100, which gives W* = 25 ·
        // 4.642 - 17, about 99.
        const double Ur = 13 * Wr * (sr.u - wr.u);
        const double Vr = 13 * Wr * (sr.v - wr.v);
        const double Wt = 25 * std::cbrt(st.Y) - 17;
        const double Ut = 13 * Wt * (ua - uk_a);
        const double Vt = 13 * Wt * (va - vk_a);
        const double dE = std::sqrt((Ur - Ut) * (Ur - Ut) + (Vr - Vt) * (Vr - Vt) + (Wr - Wt) * (Wr - Wt));
        // A colour difference of 5 gives 77. There is no lower clamp, so differences above about
        // 21.7 give negative indices.
        out.R[i] = 100 - 4.6 * dE;
        // Only the first eight samples enter Ra; the other six are reported individually.
        if (i < 8) sum8 += out.R[i];
    }
    out.Ra = sum8 / 8;
    return out;
}

// The radiance factors of the 14 samples along the full 1 nm observer range (360-830 nm, padded
// to 472), built once; small enough to stay in cache beside the TM-30 tables.
const std::array<std::array<double, 472>, 14>& srf_rows_1nm() {
    // A function-local static is initialised once, also when several threads arrive together. The
    // table is turned from one row per wavelength into one row per sample, so each sample's
    // factors lie contiguously; the extra 472nd element stays 0.
    static const auto t = [] {
        std::array<std::array<double, 472>, 14> rows{};
        for (std::size_t j = 0; j < 471; ++j)
            for (std::size_t i = 0; i < 14; ++i) rows[i][j] = SRF_360_830_1NM[j][i + 1];
        return rows;
    }();
    return t;
}

std::array<double, 3> cmf_1nm(int w) {
    // Valid for 360-830 nm only, with no check here; 560 nm reads row 200. Column 0 is the
    // wavelength and is skipped.
    const auto& c = CMF_2DEG_360_830_1NM[static_cast<std::size_t>(w - table_first_nm)];
    return {c[1], c[2], c[3]};
}

std::array<double, 3> day_1nm(int w) {
    const auto& s = DAYLIGHT_S0_S1_S2_360_830_1NM[static_cast<std::size_t>(w - table_first_nm)];
    return {s[1], s[2], s[3]};
}

}  // namespace

namespace detail {

result<cri_result> cri_of_samples(const samples& s) {
    const int* wl = s.wl.data();
    const int n = s.n;
    // Fills the slot layout cri_core expects. Rows 0-2 of f carry the test spectrum and rows 3-5
    // the reference, so one row_sums call serves both.
    auto sum2 = [&](const double* test, const double* ref, cri_row& t, cri_row& r) {
        t.fill(0.0);
        r.fill(0.0);
        // Both spectra times x̄, ȳ, z̄ on the 1 nm grid, zero where there is no sample.
        std::array<std::array<double, 472>, 6> f{};
        for (int k = 0; k < n; ++k) {
            // The position follows the wavelength, so at a 5 nm step the four places between two
            // samples stay 0 and add nothing.
            const auto j = static_cast<std::size_t>(wl[k] - table_first_nm);
            const auto& c = CMF_2DEG_360_830_1NM[j];
            for (std::size_t q = 0; q < 3; ++q) {
                f[q][j] = test[k] * c[q + 1];
                f[q + 3][j] = ref[k] * c[q + 1];
                t[q] += f[q][j];
                r[q] += f[q + 3][j];
            }
        }
        std::array<std::array<double, 14>, 6> out;
        // Widens the range to even bounds around the samples: 380-780 nm are indices 20 to 420 and
        // become 20 up to, not including, 422. The added places hold zeros. Reading the first and
        // last wavelength needs at least one sample; cri_core rejects an empty set before it gets
        // here.
        const auto first = static_cast<std::size_t>(wl[0] - table_first_nm) & ~std::size_t(1);
        const auto last = std::min<std::size_t>(
            472, (static_cast<std::size_t>(wl[n - 1] - table_first_nm) + 2) & ~std::size_t(1));
        row_sums<6>(srf_rows_1nm(),
                    {f[0].data(), f[1].data(), f[2].data(), f[3].data(), f[4].data(), f[5].data()}, out,
                    first, last);
        for (std::size_t i = 0; i < 14; ++i)
            for (std::size_t q = 0; q < 3; ++q) {
                t[3 + 3 * i + q] = out[q][i];
                r[3 + 3 * i + q] = out[q + 3][i];
            }
    };
    // The wavelengths must ascend, because the summing range is taken from the first and last
    // sample.
    return cri_core(n, wl, s.val.data(), cmf_1nm, sum2, day_1nm);
}

}  // namespace detail

result<cri_result> SPD_to_CRI(spectrum_view spd, int lambda1, int lambda2, int step) {
    samples s;
    if (auto st = collect(spd, lambda1, lambda2, step, s); !st) return st.err();
    return cri_of_samples(s);
}

const std::array<std::array<float, 3>, 401>& cmf_2deg_380_780_float() {
    static const auto t = [] {
        std::array<std::array<float, 3>, 401> f{};
        // Drops the wavelength column, so row i stands for 380 + i nm, the layout the table-driven
        // SPD_to_CRI takes as its observer.
        for (std::size_t i = 0; i < 401; ++i)
            for (std::size_t j = 0; j < 3; ++j) f[i][j] = static_cast<float>(CMF_2DEG_380_780_1NM[i][j + 1]);
        return f;
    }();
    return t;
}

result<cri_result> SPD_to_CRI(spectrum_view spd_5nm, const table<95, 15>& srf_360_830_5nm,
                              const table<401, 4>& daylight_s0_s1_s2,
                              std::span<const std::array<float, 3>> cmf_2deg_380_780_float) {
    // The observer is a span whose length the type does not fix, unlike the other two tables, so
    // it is checked before being indexed.
    if (cmf_2deg_380_780_float.size() != 401) return error{"the observer must have 401 rows (380-780 nm)"};
    samples s;
    if (auto st = collect(spd_5nm, 380, 780, 5, s); !st) return st.err();
    // Not a hot path: plain sums over the 81 samples with the given tables.
    auto cmf = [&](int w) {
        const auto& c = cmf_2deg_380_780_float[static_cast<std::size_t>(w - cri_first_nm)];
        return std::array<double, 3>{c[0], c[1], c[2]};
    };
    // Same slot layout as the sum in cri_of_samples, computed directly for each sample.
    auto sum2 = [&](const double* test, const double* ref, cri_row& t, cri_row& r) {
        t.fill(0.0);
        r.fill(0.0);
        for (int k = 0; k < s.n; ++k) {
            const int w = s.wl[static_cast<std::size_t>(k)];
            const auto c = cmf(w);
            // This table starts at 360 nm, the observer and daylight tables at 380 nm. 380 nm
            // reads row 4 and 780 nm row 84; the division is exact because the selected
            // wavelengths are multiples of 5.
            const auto& srf = srf_360_830_5nm[static_cast<std::size_t>((w - 360) / 5)];
            for (std::size_t q = 0; q < 3; ++q) {
                t[q] += test[k] * c[q];
                r[q] += ref[k] * c[q];
                for (std::size_t i = 0; i < 14; ++i) {
                    t[3 + 3 * i + q] += test[k] * srf[i + 1] * c[q];
                    r[3 + 3 * i + q] += ref[k] * srf[i + 1] * c[q];
                }
            }
        }
    };
    return cri_core(s.n, s.wl.data(), s.val.data(), cmf, sum2, [&](int w) {
        // Daylight rows are 1 nm apart, so a 5 nm sample set reads every fifth row.
        const auto& d = daylight_s0_s1_s2[static_cast<std::size_t>(w - cri_first_nm)];
        return std::array<double, 3>{d[1], d[2], d[3]};
    });
}

}  // namespace station::colorimetry
