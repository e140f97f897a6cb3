#include "photometry/photometric_flux.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace station::ies {

namespace {

constexpr double deg = std::numbers::pi / 180.0;

// Sum over the zones of one row: mean intensity times the zone's share of the measure, given as
// its value at each angle (-cos for the type C polar angle, sin for a latitude-like angle).
double zone_sum(const std::vector<double>& measure, std::span<const double> values) {
    const std::size_t n = std::min(measure.size(), values.size());
    double s = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) s += (values[k] + values[k + 1]) / 2 * (measure[k + 1] - measure[k]);
    return s;
}

template <class F>
std::vector<double> measure_of(const std::vector<double>& angles, F f) {
    std::vector<double> m(angles.size());
    for (std::size_t k = 0; k < angles.size(); ++k) m[k] = f(angles[k] * deg);
    return m;
}

// Trapezoid weights (radians) over an open range of ascending angles.
std::vector<double> trapezoid_weights(std::span<const double> a) {
    std::vector<double> w(a.size(), 0.0);
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        const double half = (a[i + 1] - a[i]) * deg / 2;
        w[i] += half;
        w[i + 1] += half;
    }
    return w;
}

// Angle order of a list that may be unsorted.
std::vector<std::size_t> ascending(std::span<const double> a) {
    std::vector<std::size_t> order(a.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return a[x] < a[y]; });
    return order;
}

double wrap360(double c) {
    double r = std::fmod(c, 360.0);
    if (r < 0) r += 360.0;
    if (r >= 360.0 - 1e-9) r = 0;
    return r;
}

double type_c_flux(std::span<const double> h, std::span<const double> v, const table& cd) {
    const std::size_t n = std::min(h.size(), cd.size());
    if (n == 0 || v.size() < 2) return 0;
    const auto vorder = ascending(v);
    std::vector<double> vs(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) vs[k] = v[vorder[k]];
    const std::vector<double> minus_cos = measure_of(vs, [](double a) { return -std::cos(a); });
    const bool sorted = std::is_sorted(v.begin(), v.end());
    std::vector<double> zones(n), row;
    for (std::size_t i = 0; i < n; ++i) {
        if (sorted && cd[i].size() >= v.size()) {
            zones[i] = zone_sum(minus_cos, cd[i]);
            continue;
        }
        row.assign(v.size(), 0.0);
        for (std::size_t k = 0; k < v.size(); ++k)
            if (vorder[k] < cd[i].size()) row[k] = cd[i][vorder[k]];
        zones[i] = zone_sum(minus_cos, row);
    }
    if (n == 1) return 2 * std::numbers::pi * zones[0];

    double lo = h[0], hi = h[0];
    for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, h[i]);
        hi = std::max(hi, h[i]);
    }
    const auto eq = [](double a, double b) { return std::abs(a - b) < 1e-9; };
    // Every plane of the file with its mirror images around the circle.
    std::vector<std::pair<double, std::size_t>> planes;
    for (std::size_t i = 0; i < n; ++i) {
        const double c = h[i];
        planes.emplace_back(wrap360(c), i);
        if (eq(lo, 0) && eq(hi, 90)) {
            planes.emplace_back(wrap360(180 - c), i);
            planes.emplace_back(wrap360(180 + c), i);
            planes.emplace_back(wrap360(360 - c), i);
        } else if (eq(lo, 0) && eq(hi, 180)) {
            planes.emplace_back(wrap360(360 - c), i);
        } else if (eq(lo, 90) && eq(hi, 270)) {
            planes.emplace_back(wrap360(180 - c), i);
        }
    }
    std::stable_sort(planes.begin(), planes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // One entry per direction: the file's own plane (listed first) wins over a mirror image.
    std::vector<std::pair<double, std::size_t>> unique;
    for (const auto& p : planes)
        if (unique.empty() || !eq(unique.back().first, p.first)) unique.push_back(p);
    const std::size_t m = unique.size();
    if (m == 1) return 2 * std::numbers::pi * zones[unique[0].second];
    double flux = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const double prev = unique[(j + m - 1) % m].first;
        const double next = unique[(j + 1) % m].first;
        double span = next - prev;
        if (span <= 0) span += 360;
        flux += span / 2 * deg * zones[unique[j].second];
    }
    return flux;
}

// Types A and B: `rows` run along the horizontal angle. Type A weights the vertical angle
// (latitude) by its cosine; type B the horizontal one. Horizontal lists starting at 0 are mirrored.
double type_ab_flux(photometric_type type, std::span<const double> h, std::span<const double> v,
                    const table& cd) {
    const std::size_t nh = std::min(h.size(), cd.size());
    if (nh == 0 || v.empty()) return 0;
    const auto horder = ascending(h.subspan(0, nh));
    const auto vorder = ascending(v);
    std::vector<double> hs(nh), vs(v.size());
    for (std::size_t i = 0; i < nh; ++i) hs[i] = h[horder[i]];
    for (std::size_t k = 0; k < v.size(); ++k) vs[k] = v[vorder[k]];
    const auto at = [&](std::size_t i, std::size_t k) {
        const auto& row = cd[horder[i]];
        return vorder[k] < row.size() ? row[vorder[k]] : 0.0;
    };
    const double mirror = std::abs(hs.front()) < 1e-9 ? 2.0 : 1.0;
    const auto sine = [](double a) { return std::sin(a); };
    const std::vector<double> sin_h = measure_of(hs, sine), sin_v = measure_of(vs, sine);
    double flux = 0;
    if (type == photometric_type::a) {
        const std::vector<double> wh = trapezoid_weights(hs);
        for (std::size_t i = 0; i < nh; ++i) {
            std::vector<double> row(vs.size());
            for (std::size_t k = 0; k < vs.size(); ++k) row[k] = at(i, k);
            flux += wh[i] * zone_sum(sin_v, row);
        }
    } else {
        const std::vector<double> wv = trapezoid_weights(vs);
        for (std::size_t k = 0; k < vs.size(); ++k) {
            std::vector<double> col(nh);
            for (std::size_t i = 0; i < nh; ++i) col[i] = at(i, k);
            flux += wv[k] * zone_sum(sin_h, col);
        }
    }
    return mirror * flux;
}

}  // namespace

double sphere_flux(photometric_type type, std::span<const double> horizontal,
                   std::span<const double> vertical, const table& candela) {
    if (type == photometric_type::c) return type_c_flux(horizontal, vertical, candela);
    return type_ab_flux(type, horizontal, vertical, candela);
}

double sphere_flux(const ies_file& f) { return sphere_flux(f.type, f.c_angles, f.gamma_angles, f.candela); }

zonal_flux flux_zonal(const ies_file& f) {
    std::size_t n = std::min(f.c_angles.size(), f.candela.size());
    if (n > 1 && std::abs(f.c_angles[n - 1] - 360.0) < 1e-9 && std::abs(f.c_angles[0]) < 1e-9) --n;
    if (n == 0) return {};
    // One half-plane at a time through the analysis's own zonal sum: a copy of the whole table
    // (with a gamma and a C list per row) would triple the memory of a large file.
    analysis_list one(1);
    plane_group& g = one[0];
    g.gamma = f.gamma_angles;
    zonal_flux sum;
    for (std::size_t i = 0; i < n; ++i) {
        g.value = f.candela[i];
        g.c.assign(g.gamma.size(), f.c_angles[i]);
        const zonal_flux z = zonal_flux_of(one);
        sum.flux += z.flux;
        sum.flux_50 += z.flux_50;
        sum.flux_10 += z.flux_10;
    }
    const auto rows = static_cast<double>(n);
    return {sum.flux / rows, sum.flux_50 / rows, sum.flux_10 / rows};
}

double i_max(const ies_file& f) {
    double m = 0;
    bool any = false;
    for (const auto& row : f.candela)
        for (double v : row) {
            if (!any || v > m) m = v;
            any = true;
        }
    return m;
}

}  // namespace station::ies
