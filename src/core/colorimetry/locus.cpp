/*
 * Turns a temperature, a distance from the Planckian locus or a wavelength into chromaticity
 * points. planck_uv gives the point on the locus, planck_isotherm_uv steps off it along the local
 * normal, and the (x, y) forms pass these results through uv_to_xy. planck_xy_kim stands apart and
 * works from fixed polynomials. The spectral locus is computed into a static table on first use,
 * and the interpolating overload reads that table.
 */
#include "colorimetry/locus.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "colorimetry/detail.h"

namespace station::colorimetry {

uv_values planck_uv(double T) {
    return detail::planck_uv_exact(T);
}

xy_values uv_to_xy(double u, double v) {
    const double d = 2 * u - 8 * v + 4;
    // The projective map has no finite image where the denominator vanishes, so (0, 0) stands in.
    // For u = 0.2, v = 0.3 the denominator is 2 and the result is (0.3, 0.3).
    if (d == 0) return {0, 0};
    return {3 * u / d, 2 * v / d};
}

xy_values planck_xy(double T) {
    const uv_values uv = planck_uv(T);
    return uv_to_xy(uv.u, uv.v);
}

uv_values planck_isotherm_uv(double T, double duv) {
    const uv_values p = planck_uv(T);
    // Tangent towards lower temperature (u grows), by a central difference in mired.
    const double mired = 1e6 / T;
    // The step scales with the mired value, 0.002 at 5000 K (200 mired), and the floor keeps the
    // difference from vanishing at very high temperatures.
    const double h = std::max(1e-4, mired * 1e-5);
    const uv_values a = planck_uv(1e6 / (mired + h));
    const uv_values b = planck_uv(1e6 / (mired - h));
    double tu = a.u - b.u, tv = a.v - b.v;
    const double len = std::hypot(tu, tv);
    tu /= len;
    tv /= len;
    // Rotated by +90°: the normal that points to larger v, positive Duv.
    return {p.u - tv * duv, p.v + tu * duv};
}

xy_values planck_isotherm_xy(double T, double duv) {
    const uv_values uv = planck_isotherm_uv(T, duv);
    return uv_to_xy(uv.u, uv.v);
}

std::optional<xy_values> planck_xy_kim(double T) {
    if (!(T >= 1667 && T <= 25000)) return std::nullopt;
    const double T2 = T * T, T3 = T2 * T;
    const double x = T <= 4000 ? -266123900.00000003 / T3 - 234358.90000000002 / T2 + 877.6956 / T + 0.17991
                               : -3025846900.0 / T3 + 2107037.9 / T2 + 222.63469999999998 / T + 0.24039;
    const double x2 = x * x, x3 = x2 * x;
    double y;
    if (T <= 2222)
        y = -1.1063814 * x3 - 1.3481102 * x2 + 2.18555832 * x - 0.20219683;
    else if (T <= 4000)
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else
        y = 3.081758 * x3 - 5.8733867 * x2 + 3.75112997 * x - 0.37001483;
    return xy_values{x, y};
}

std::span<const xy_values> spectral_locus_xy() {
    static const std::array<xy_values, 471> locus = [] {
        std::array<xy_values, 471> l{};
        for (std::size_t i = 0; i < 471; ++i) {
            const auto& c = CMF_2DEG_360_830_1NM[i];
            const double s = c[1] + c[2] + c[3];
            l[i] = {c[1] / s, c[2] / s};
        }
        return l;
    }();
    return locus;
}

xy_values spectral_locus_xy(double wavelength_nm) {
    const auto l = spectral_locus_xy();
    const double w = std::clamp(std::isfinite(wavelength_nm) ? wavelength_nm : 360.0, 360.0, 830.0) - 360.0;
    // Capping at 469 keeps l[i + 1] inside the table: 830 nm gives w = 470, i = 469 and f = 1,
    // which is the last entry.
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(w), 469);
    const double f = w - static_cast<double>(i);
    return {l[i].x + f * (l[i + 1].x - l[i].x), l[i].y + f * (l[i + 1].y - l[i].y)};
}

}  // namespace station::colorimetry
