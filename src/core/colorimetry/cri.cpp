// CIE 13.3-1995 colour rendering indices.
#include <array>
#include <cmath>
#include <string>

#include "colorimetry/detail.h"
#include "colorimetry/functions.h"

namespace station::colorimetry {

using namespace detail;

namespace {

struct uvY {
    double u, v, Y;
};

uvY to_uvY(double X, double Y, double Z) {
    const double d = X + 15 * Y + 3 * Z;
    return {4 * X / d, 6 * Y / d, Y};
}

// c and d of the von Kries transform in CIE 1960 UCS.
inline double c_of(double u, double v) { return (4 - u - 10 * v) / v; }
inline double d_of(double u, double v) { return (1.708 * v + 0.404 - 1.481 * u) / v; }

// `cmf(w)` gives x̄ ȳ z̄, `srf(w, i)` the radiance factor of sample i (0-13), `day(w)` S0 S1 S2, at
// wavelength w of the samples.
template <class Cmf, class Srf, class Day>
result<cri_result> cri_core(int n, const int* wl, const double* val, Cmf cmf, Srf srf, Day day) {
    double Xt = 0, Yt = 0, Zt = 0;
    for (int k = 0; k < n; ++k) {
        const auto c = cmf(wl[k]);
        Xt += val[k] * c[0];
        Yt += val[k] * c[1];
        Zt += val[k] * c[2];
    }
    if (!(Yt > 0)) return error{"the spectrum holds no light"};
    const uvY wt = to_uvY(Xt, Yt, Zt);
    const auto cct = uv_to_CCT_Duv(wt.u, wt.v);
    if (!cct) return error{"no correlated colour temperature, so no reference illuminant"};
    const double T = cct->CCT;

    // Reference illuminant at the test CCT on the same samples.
    std::array<double, 471> ref{};
    if (T < 5000) {
        for (int k = 0; k < n; ++k) ref[static_cast<std::size_t>(k)] = planck_relative(wl[k], T);
    } else {
        const daylight_m m = daylight_coefficients(T);
        for (int k = 0; k < n; ++k) {
            const auto s = day(wl[k]);
            ref[static_cast<std::size_t>(k)] = s[0] + m.M1 * s[1] + m.M2 * s[2];
        }
    }

    // Sample tristimulus values under test (t) and reference (r), white first.
    std::array<std::array<double, 3>, 15> acc_t{}, acc_r{};
    for (int k = 0; k < n; ++k) {
        const auto c = cmf(wl[k]);
        const double st = val[k], sr = ref[static_cast<std::size_t>(k)];
        acc_t[0][0] += st * c[0];
        acc_t[0][1] += st * c[1];
        acc_t[0][2] += st * c[2];
        acc_r[0][0] += sr * c[0];
        acc_r[0][1] += sr * c[1];
        acc_r[0][2] += sr * c[2];
        for (int i = 0; i < 14; ++i) {
            const double rho = srf(wl[k], i);
            const double tx = st * rho, rx = sr * rho;
            auto& at = acc_t[static_cast<std::size_t>(i + 1)];
            auto& ar = acc_r[static_cast<std::size_t>(i + 1)];
            at[0] += tx * c[0];
            at[1] += tx * c[1];
            at[2] += tx * c[2];
            ar[0] += rx * c[0];
            ar[1] += rx * c[1];
            ar[2] += rx * c[2];
        }
    }
    if (!(acc_r[0][1] > 0)) return error{"reference illuminant holds no light"};
    const double kt = 100.0 / acc_t[0][1], kr = 100.0 / acc_r[0][1];

    const uvY wk = to_uvY(acc_t[0][0] * kt, 100.0, acc_t[0][2] * kt);
    const uvY wr = to_uvY(acc_r[0][0] * kr, 100.0, acc_r[0][2] * kr);
    const double ck = c_of(wk.u, wk.v), dk = d_of(wk.u, wk.v);
    const double cr = c_of(wr.u, wr.v), dr = d_of(wr.u, wr.v);
    const double fc = cr / ck, fd = dr / dk;
    // The adapted test white, by the same transform (it equals the reference white).
    auto adapt = [&](double c, double d, double& u, double& v) {
        const double den = 16.518 + 1.481 * fc * c - fd * d;
        u = (10.872 + 0.404 * fc * c - 4 * fd * d) / den;
        v = 5.520 / den;
    };
    double uk_a, vk_a;
    adapt(ck, dk, uk_a, vk_a);

    cri_result out;
    double sum8 = 0;
    for (int i = 0; i < 14; ++i) {
        const auto& at = acc_t[static_cast<std::size_t>(i + 1)];
        const auto& ar = acc_r[static_cast<std::size_t>(i + 1)];
        const uvY sr = to_uvY(ar[0] * kr, ar[1] * kr, ar[2] * kr);
        const uvY st = to_uvY(at[0] * kt, at[1] * kt, at[2] * kt);
        double ua, va;
        adapt(c_of(st.u, st.v), d_of(st.u, st.v), ua, va);
        // CIE 1964 U*V*W*.
        const double Wr = 25 * std::cbrt(sr.Y) - 17;
        const double Ur = 13 * Wr * (sr.u - wr.u);
        const double Vr = 13 * Wr * (sr.v - wr.v);
        const double Wt = 25 * std::cbrt(st.Y) - 17;
        const double Ut = 13 * Wt * (ua - uk_a);
        const double Vt = 13 * Wt * (va - vk_a);
        const double dE = std::sqrt((Ur - Ut) * (Ur - Ut) + (Vr - Vt) * (Vr - Vt) + (Wr - Wt) * (Wr - Wt));
        out.R[static_cast<std::size_t>(i)] = 100 - 4.6 * dE;
        if (i < 8) sum8 += out.R[static_cast<std::size_t>(i)];
    }
    out.Ra = sum8 / 8;
    return out;
}

std::array<double, 3> cmf_1nm(int w) {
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
    return cri_core(
        s.n, s.wl.data(), s.val.data(), cmf_1nm,
        [](int w, int i) { return SRF_360_830_1NM[static_cast<std::size_t>(w - table_first_nm)][static_cast<std::size_t>(i + 1)]; },
        day_1nm);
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
        for (std::size_t i = 0; i < 401; ++i)
            for (std::size_t j = 0; j < 3; ++j) f[i][j] = static_cast<float>(CMF_2DEG_380_780_1NM[i][j + 1]);
        return f;
    }();
    return t;
}

result<cri_result> SPD_to_CRI(spectrum_view spd_5nm, const table<95, 15>& srf_360_830_5nm,
                              const table<401, 4>& daylight_s0_s1_s2,
                              std::span<const std::array<float, 3>> cmf_2deg_380_780_float) {
    if (cmf_2deg_380_780_float.size() != 401) return error{"the observer must have 401 rows (380-780 nm)"};
    samples s;
    if (auto st = collect(spd_5nm, 380, 780, 5, s); !st) return st.err();
    return cri_core(
        s.n, s.wl.data(), s.val.data(),
        [&](int w) {
            const auto& c = cmf_2deg_380_780_float[static_cast<std::size_t>(w - cri_first_nm)];
            return std::array<double, 3>{c[0], c[1], c[2]};
        },
        [&](int w, int i) { return srf_360_830_5nm[static_cast<std::size_t>((w - 360) / 5)][static_cast<std::size_t>(i + 1)]; },
        [&](int w) {
            const auto& d = daylight_s0_s1_s2[static_cast<std::size_t>(w - cri_first_nm)];
            return std::array<double, 3>{d[1], d[2], d[3]};
        });
}

}  // namespace station::colorimetry
