#include "photometry/report_calc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <numeric>
#include <utility>

#include "colorimetry/colorimetry.h"
#include "colorimetry/functions.h"
#include "photometry/ies_text.h"

namespace station::report {

namespace {

constexpr double deg = std::numbers::pi / 180.0;
constexpr double angle_eps = 1e-6;

bool same_angle(double a, double b) { return std::abs(a - b) < angle_eps; }

double wrap360(double c) {
    double r = std::fmod(c, 360.0);
    if (r < 0) r += 360.0;
    if (r >= 360.0 - angle_eps) r = 0;
    return r;
}

// Index of the plane at angle c, or npos.
std::size_t find_plane(const std::vector<double>& cs, double c) {
    for (std::size_t i = 0; i < cs.size(); ++i)
        if (same_angle(cs[i], c)) return i;
    return static_cast<std::size_t>(-1);
}

bool all_finite(const rows& r) {
    for (const auto& row : r)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// Zonal sums of one row: total, above 50 % and above 10 % of its first value.
fluxes zone_sums(const std::vector<double>& gamma, const std::vector<double>& row) {
    fluxes s;
    const std::size_t n = std::min(gamma.size(), row.size());
    if (n < 2) return s;
    const double i0 = row[0];
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double d = (row[k] + row[k + 1]) / 2 * 2 * std::numbers::pi *
                         (std::cos(gamma[k] * deg) - std::cos(gamma[k + 1] * deg));
        s.flux += d;
        if (row[k + 1] > 0.5 * i0) s.flux_50 += d;
        if (row[k + 1] > 0.1 * i0) s.flux_10 += d;
    }
    return s;
}

}  // namespace

result<lid_table> table_from_file(const ies::ies_file& f, std::vector<std::string>* notes) {
    const auto note = [&](std::string s) {
        if (notes) notes->push_back(std::move(s));
    };
    if (f.type != ies::photometric_type::c)
        return error{"photometric type " + std::string(ies::type_name(f.type)) + " is not supported (type C only)"};
    const auto& g = f.gamma_angles;
    const auto& c = f.c_angles;
    if (c.empty()) return error{"no C planes"};
    if (f.candela.size() != c.size()) return error{"the candela rows do not match the C angles"};
    for (double v : g)
        if (!std::isfinite(v)) return error{"a gamma angle is not a finite number"};
    for (double v : c)
        if (!std::isfinite(v)) return error{"a C angle is not a finite number"};
    if (!std::is_sorted(g.begin(), g.end())) return error{"the gamma angles are not in ascending order"};
    if (!std::is_sorted(c.begin(), c.end())) return error{"the C angles are not in ascending order"};
    if (c.front() < 0 || c.back() > 360) return error{"a C angle lies outside 0-360"};
    if (!all_finite(f.candela) || !all_finite(f.x_rows) || !all_finite(f.y_rows) || !all_finite(f.z_rows))
        return error{"a value is not a finite number"};
    const bool colour = !f.x_rows.empty();
    if (colour && (f.x_rows.size() != c.size() || f.y_rows.size() != c.size() || f.z_rows.size() != c.size()))
        return error{"the colour rows do not match the C angles"};

    // Repeated angles: the first occurrence stays.
    std::vector<std::size_t> keep_g, keep_c;
    for (std::size_t k = 0; k < g.size(); ++k)
        if (keep_g.empty() || !same_angle(g[keep_g.back()], g[k])) keep_g.push_back(k);
    for (std::size_t i = 0; i < c.size(); ++i)
        if (keep_c.empty() || !same_angle(c[keep_c.back()], c[i])) keep_c.push_back(i);
    if (keep_g.size() != g.size()) note("repeated gamma angles: the first of each was kept");
    if (keep_c.size() != c.size()) note("repeated C angles: the first plane of each was kept");
    if (keep_g.size() < 2) return error{"a single gamma angle"};
    if (keep_g.size() > max_gamma_angles || keep_c.size() > max_c_planes)
        return error{"more angles than the viewer takes (" + std::to_string(max_gamma_angles) + " gamma, " +
                     std::to_string(max_c_planes) + " C)"};
    if (std::abs(g.front()) > angle_eps) return error{"the gamma angles do not start at 0"};
    if (g[keep_g.back()] < 90 - angle_eps) return error{"the gamma angles end below 90"};

    lid_table t;
    for (std::size_t k : keep_g) t.gamma_angles.push_back(g[k]);
    const auto take = [&](const rows& src, rows& dst) {
        for (std::size_t i : keep_c) {
            if (src[i].size() < g.size()) return false;
            std::vector<double> row;
            row.reserve(keep_g.size());
            for (std::size_t k : keep_g) row.push_back(src[i][k]);
            dst.push_back(std::move(row));
        }
        return true;
    };
    for (std::size_t i : keep_c) t.c_angles.push_back(c[i]);
    if (!take(f.candela, t.candela)) return error{"a candela row is shorter than the gamma list"};
    if (colour && (!take(f.x_rows, t.x) || !take(f.y_rows, t.y) || !take(f.z_rows, t.z)))
        return error{"a colour row is shorter than the gamma list"};
    return t;
}

double c_step_gcd(const std::vector<double>& c_angles) {
    std::int64_t g = 0;
    for (std::size_t i = 0; i + 1 < c_angles.size(); ++i) {
        const double d = std::llround((c_angles[i + 1] - c_angles[i]) * 10000.0);
        if (d > 0) g = std::gcd(g, static_cast<std::int64_t>(d));
    }
    return g == 0 ? 15.0 : static_cast<double>(g) / 10000.0;
}

lid_table uzupelnij_polplaszczyzny_C(const lid_table& t) {
    if (t.c_angles.empty()) return t;
    const auto& cs = t.c_angles;
    const double lo = cs.front(), hi = cs.back();
    // Planes to add: (angle, source index into t).
    std::vector<std::pair<double, std::size_t>> added;
    std::vector<double> present = cs;
    const auto missing = [&](double c) {
        for (double p : present)
            if (ies::round_to(p, 4) == ies::round_to(c, 4)) return false;
        return true;
    };
    const auto add = [&](double c, std::size_t src) {
        added.emplace_back(c, src);
        present.push_back(c);
    };
    const std::size_t npos = static_cast<std::size_t>(-1);

    if (cs.size() == 2 && same_angle(lo, 0) && same_angle(hi, 180)) {
        for (int k = 0; k <= 8; ++k) {
            const double c = 45.0 * k;
            if (missing(c)) add(c, (c < 90 || c > 270) ? 0 : 1);
        }
    } else if (same_angle(hi, 90)) {
        for (std::size_t i = 1; i < cs.size(); ++i)
            if (missing(180 - cs[i])) add(180 - cs[i], i);
        const double step = cs.size() > 1 ? cs[1] - cs[0] : 15.0;
        if (!(step > 0) || 360.0 / step + 1 > static_cast<double>(max_c_planes)) return t;
        // Sources may be mirrored planes themselves: look them up among everything present so far.
        std::vector<std::pair<double, std::size_t>> sources;
        for (std::size_t i = 0; i < cs.size(); ++i) sources.emplace_back(cs[i], i);
        for (const auto& a : added) sources.push_back(a);
        double top = 0;
        for (double p : present) top = std::max(top, p);
        if (step > angle_eps)
            for (int k = 1;; ++k) {
                const double c = top + step * k;
                if (c > 360 + angle_eps) break;
                const double opp = std::fmod(c + 180, 360.0);
                std::size_t src = npos;
                for (const auto& s : sources)
                    if (same_angle(s.first, opp)) src = s.second;
                if (src != npos && missing(c)) {
                    add(c, src);
                    sources.emplace_back(c, src);
                }
            }
    } else if (hi < 360 - angle_eps) {
        const double step = c_step_gcd(cs);
        if (360.0 / step + 1 > static_cast<double>(max_c_planes)) return t;
        const bool bilateral_0_180 = same_angle(lo, 0) && same_angle(hi, 180);
        const bool bilateral_90_270 = same_angle(lo, 90) && same_angle(hi, 270);
        const auto n = static_cast<long>(std::floor(360.0 / step + 1e-9));
        for (long k = 0; k <= n; ++k) {
            const double c = ies::round_to(step * static_cast<double>(k), 4);
            if (!missing(c)) continue;
            std::size_t src;
            if (cs.size() == 1) src = 0;  // rotational symmetry
            else if (same_angle(c, 360)) src = find_plane(cs, 0);
            else if (bilateral_0_180) src = find_plane(cs, 360 - c);
            else if (bilateral_90_270) src = find_plane(cs, wrap360(180 - c));
            else src = find_plane(cs, std::fmod(c + 180, 360.0));
            if (src != npos) add(c, src);
        }
    } else {
        return t;
    }

    std::vector<std::pair<double, std::size_t>> all;
    for (std::size_t i = 0; i < cs.size(); ++i) all.emplace_back(cs[i], i);
    for (const auto& a : added) all.push_back(a);
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    lid_table out;
    out.gamma_angles = t.gamma_angles;
    for (const auto& [c, src] : all) {
        out.c_angles.push_back(c);
        out.candela.push_back(t.candela[src]);
        if (t.has_colour()) {
            out.x.push_back(t.x[src]);
            out.y.push_back(t.y[src]);
            out.z.push_back(t.z[src]);
        }
    }
    return out;
}

result<dense_grid> dense_grid_of(const lid_table& t) {
    if (t.gamma_angles.size() < 2 || t.c_angles.size() < 2) return error{"too few angles for the dense grid"};
    const double gmax = t.gamma_angles.back();
    const std::size_t ng = same_angle(gmax, 180) ? 3600 : 1800;
    dense_grid d;
    d.gamma.resize(ng);
    for (std::size_t k = 0; k < ng; ++k) d.gamma[k] = static_cast<double>(k) * dense_gamma_step;
    if (gmax < d.gamma.back()) return error{"the gamma angles end below " + ies::real_text(d.gamma.back())};
    d.c.resize(180);
    for (std::size_t k = 0; k < 180; ++k) d.c[k] = static_cast<double>(k) * dense_c_step;
    const auto& cs = t.c_angles;
    if (cs.front() > angle_eps || cs.back() < 358 - angle_eps)
        return error{"the C planes do not cover 0-358"};

    // Bilinear on each table cell, so the order of the two passes does not matter: across C on
    // the table's own gammas first (a few hundred values per dense plane), then along gamma with
    // brackets found once for all planes and channels.
    const std::size_t nc = cs.size();
    const auto& tg = t.gamma_angles;
    std::vector<std::uint32_t> lo(ng);
    std::vector<double> w(ng);
    {
        std::size_t j = 0;
        for (std::size_t k = 0; k < ng; ++k) {
            const double v = d.gamma[k];
            while (j + 2 < tg.size() && tg[j + 1] < v) ++j;
            lo[k] = static_cast<std::uint32_t>(j);
            w[k] = tg[j + 1] > tg[j] ? (v - tg[j]) / (tg[j + 1] - tg[j]) : 0.0;
        }
    }
    std::vector<double> across(tg.size());
    const auto fill = [&](const rows& src, std::vector<float>& dst) {
        dst.resize(d.c.size() * ng);
        std::size_t j = 0;
        for (std::size_t ci = 0; ci < d.c.size(); ++ci) {
            const double c = d.c[ci];
            while (j + 2 < nc && cs[j + 1] < c) ++j;
            const double u = cs[j + 1] > cs[j] ? (c - cs[j]) / (cs[j + 1] - cs[j]) : 0.0;
            const auto& a = src[j];
            const auto& b = src[j + 1];
            for (std::size_t k = 0; k < tg.size(); ++k) across[k] = a[k] + (b[k] - a[k]) * u;
            float* out = dst.data() + ci * ng;
            for (std::size_t k = 0; k < ng; ++k) {
                const double v0 = across[lo[k]], v1 = across[lo[k] + 1];
                out[k] = static_cast<float>(v0 + (v1 - v0) * w[k]);
            }
        }
    };
    fill(t.candela, d.intensity);
    if (t.has_colour()) {
        fill(t.x, d.x);
        fill(t.y, d.y);
        fill(t.z, d.z);
    }
    return d;
}

namespace {

// The body of nearest_index, visible to the plane loop so that it is inlined there.
inline std::size_t nearest_on_grid(const std::vector<double>& grid, double step, double v) {
    if (grid.empty()) return 0;
    const double q = std::floor(v / step);
    const auto last = static_cast<std::ptrdiff_t>(grid.size() - 1);
    const auto guess = static_cast<std::ptrdiff_t>(std::clamp(q, 0.0, static_cast<double>(last)));
    std::size_t best = 0;
    double best_d = INFINITY;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, guess - 1); i <= std::min(last, guess + 1); ++i) {
        const double dist = std::abs(grid[static_cast<std::size_t>(i)] - v);
        if (dist < best_d) {
            best_d = dist;
            best = static_cast<std::size_t>(i);
        }
    }
    return best;
}

}  // namespace

std::size_t nearest_index(const std::vector<double>& grid, double step, double v) { return nearest_on_grid(grid, step, v); }

std::size_t nearest_c_index(const std::vector<double>& c_grid, double c) {
    const std::size_t i = nearest_on_grid(c_grid, dense_c_step, c);
    if (c_grid.empty()) return i;
    // Across the seam the first plane is 360 away; on a tie it wins as the first.
    if (std::abs(c - 360 - c_grid.front()) <= std::abs(c - c_grid[i])) return 0;
    return i;
}

double krok_siatki_of(double W, double H) { return std::max({0.05, W / 120.0, H / 120.0}); }

plane_grid reclculate_wsp_siatki(double W, double H) {
    plane_grid g;
    g.step = krok_siatki_of(W, H);
    // The small allowance keeps 4 / 0.05 at 80 points.
    g.nx = static_cast<std::size_t>(std::max(0.0, std::floor(W / g.step + 1e-9)));
    g.ny = static_cast<std::size_t>(std::max(0.0, std::floor(H / g.step + 1e-9)));
    g.points.resize(g.nx * g.ny);
    for (std::size_t i = 0; i < g.nx; ++i)
        for (std::size_t j = 0; j < g.ny; ++j) {
            plane_point& p = g.points[i * g.ny + j];
            p.x = ies::round_to(static_cast<double>(i) * g.step + g.step / 2, 2);
            p.y = ies::round_to(static_cast<double>(j) * g.step + g.step / 2, 2);
        }
    return g;
}

namespace {

// The angles of one point seen from the luminaire, from its offsets on the plane.
struct point_angles {
    double d = 0, cos_g = 0;
    std::size_t gi = 0;
    double a = 0;  // first-quadrant C angle, degrees
};

point_angles angles_of(const dense_grid& dense, double ax, double ay, double distance) {
    point_angles r;
    r.d = std::sqrt(ax * ax + ay * ay + distance * distance);
    if (r.d == 0) return r;
    r.cos_g = std::clamp(distance / r.d, -1.0, 1.0);
    r.gi = nearest_on_grid(dense.gamma, dense_gamma_step, std::acos(r.cos_g) / deg);
    // atan is much cheaper than atan2, and mirrored points get exactly mirrored angles.
    if (ax != 0 && ay != 0) r.a = std::atan(ay / ax) / deg;
    return r;
}

double c_angle_of(double dx, double dy, double a) {
    if (dy == 0) return dx >= 0 ? 0 : 180;
    if (dx == 0) return dy > 0 ? 90 : 270;
    const double c = dx > 0 ? (dy > 0 ? a : 360 - a) : (dy > 0 ? 180 - a : 180 + a);
    return c >= 360 ? c - 360 : c;
}

void light_point(const dense_grid& dense, bool colour, std::size_t ci, const point_angles& pa, plane_point& p) {
    p.E = p.cx = p.cy = p.CCT = 0;
    if (pa.d == 0 || dense.intensity.empty()) return;
    const std::size_t at = dense.at(ci, pa.gi);
    p.E = dense.intensity[at] * pa.cos_g / (pa.d * pa.d);
    if (colour && p.E > 1.0) {
        const double X = dense.x[at], Y = dense.y[at], Z = dense.z[at];  // float to double
        if (X + Y + Z > 0) {
            const auto xy = colorimetry::XYZ_to_xy(X, Y, Z);
            p.cx = xy.x;
            p.cy = xy.y;
            p.CCT = colorimetry::calc_CCT_from_xy_clamped(xy.x, xy.y);
        }
    }
}

// The distinct magnitudes of the offsets, and for each offset the index of its magnitude.
std::vector<double> distinct_magnitudes(const std::vector<double>& offsets, std::vector<std::uint32_t>& index) {
    std::vector<double> m(offsets.size());
    for (std::size_t k = 0; k < offsets.size(); ++k) m[k] = std::abs(offsets[k]);
    std::sort(m.begin(), m.end());
    m.erase(std::unique(m.begin(), m.end()), m.end());
    index.resize(offsets.size());
    for (std::size_t k = 0; k < offsets.size(); ++k)
        index[k] = static_cast<std::uint32_t>(std::lower_bound(m.begin(), m.end(), std::abs(offsets[k])) - m.begin());
    return m;
}

}  // namespace

void caculate_E_bezposrednie(const dense_grid& dense, double W, double H, double distance, plane_grid& grid) {
    const double fx = W / 2, fy = H / 2;
    const bool colour = !dense.x.empty();
    const std::size_t nx = grid.nx, ny = grid.ny;
    auto& pts = grid.points;
    // On the plane lattice a point's angles depend only on |dx| and |dy|, and the mirrored
    // points about the centre share them: the trigonometry is done once per distinct pair.
    bool lattice = nx > 0 && ny > 0 && pts.size() == nx * ny;
    for (std::size_t i = 0; lattice && i < nx; ++i)
        for (std::size_t j = 0; j < ny; ++j)
            if (pts[i * ny + j].x != pts[i * ny].x || pts[i * ny + j].y != pts[j].y) {
                lattice = false;
                break;
            }
    if (!lattice) {
        for (plane_point& p : pts) {
            const double dx = p.x - fx, dy = p.y - fy;
            const point_angles pa = angles_of(dense, std::abs(dx), std::abs(dy), distance);
            light_point(dense, colour, nearest_c_index(dense.c, c_angle_of(dx, dy, pa.a)), pa, p);
        }
        return;
    }
    std::vector<double> dxs(nx), dys(ny);
    for (std::size_t i = 0; i < nx; ++i) dxs[i] = pts[i * ny].x - fx;
    for (std::size_t j = 0; j < ny; ++j) dys[j] = pts[j].y - fy;
    std::vector<std::uint32_t> ix, iy;
    const std::vector<double> ax = distinct_magnitudes(dxs, ix), ay = distinct_magnitudes(dys, iy);
    std::vector<point_angles> pair(ax.size() * ay.size());
    for (std::size_t u = 0; u < ax.size(); ++u)
        for (std::size_t v = 0; v < ay.size(); ++v) pair[u * ay.size() + v] = angles_of(dense, ax[u], ay[v], distance);
    for (std::size_t i = 0; i < nx; ++i)
        for (std::size_t j = 0; j < ny; ++j) {
            const point_angles& pa = pair[ix[i] * ay.size() + iy[j]];
            light_point(dense, colour, nearest_c_index(dense.c, c_angle_of(dxs[i], dys[j], pa.a)), pa, pts[i * ny + j]);
        }
}

std::vector<double> c_plane_weights(const std::vector<double>& cs) {
    const std::size_t n = cs.size();
    std::vector<double> w(n, 0.0);
    if (n == 0) return w;
    if (n == 1) {
        w[0] = 1;
        return w;
    }
    const double lo = cs.front(), hi = cs.back();
    std::vector<std::pair<double, std::size_t>> dirs;
    for (std::size_t i = 0; i < n; ++i) {
        const double c = cs[i];
        dirs.emplace_back(wrap360(c), i);
        if (same_angle(lo, 0) && same_angle(hi, 90)) {
            dirs.emplace_back(wrap360(180 - c), i);
            dirs.emplace_back(wrap360(180 + c), i);
            dirs.emplace_back(wrap360(360 - c), i);
        } else if (same_angle(lo, 0) && same_angle(hi, 180)) {
            dirs.emplace_back(wrap360(360 - c), i);
        } else if (same_angle(lo, 90) && same_angle(hi, 270)) {
            dirs.emplace_back(wrap360(180 - c), i);
        }
    }
    std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<double, std::size_t>> unique;
    for (const auto& d : dirs)
        if (unique.empty() || !same_angle(unique.back().first, d.first)) unique.push_back(d);
    const std::size_t m = unique.size();
    if (m == 1) {
        w[unique[0].second] = 1;
        return w;
    }
    double total = 0;
    for (std::size_t j = 0; j < m; ++j) {
        double span = unique[(j + 1) % m].first - unique[(j + m - 1) % m].first;
        if (span <= 0) span += 360;
        w[unique[j].second] += span / 2;
        total += span / 2;
    }
    for (double& v : w) v /= total;
    return w;
}

fluxes flux_of(const lid_table& t) {
    const std::vector<double> w = c_plane_weights(t.c_angles);
    fluxes sum;
    for (std::size_t i = 0; i < t.candela.size() && i < w.size(); ++i) {
        if (w[i] == 0) continue;
        const fluxes z = zone_sums(t.gamma_angles, t.candela[i]);
        sum.flux += w[i] * z.flux;
        sum.flux_50 += w[i] * z.flux_50;
        sum.flux_10 += w[i] * z.flux_10;
    }
    return {ies::round_to(sum.flux, 1), ies::round_to(sum.flux_50, 1), ies::round_to(sum.flux_10, 1)};
}

peak peak_of(const lid_table& t) {
    peak p;
    bool any = false;
    for (std::size_t i = 0; i < t.candela.size(); ++i)
        for (std::size_t k = 0; k < t.candela[i].size() && k < t.gamma_angles.size(); ++k)
            if (!any || t.candela[i][k] > p.i_max) {
                p = {t.candela[i][k], t.c_angles[i], t.gamma_angles[k]};
                any = true;
            }
    return p;
}

double half_angle(const std::vector<double>& gamma, const std::vector<double>& row, double i_max) {
    const std::size_t n = std::min(gamma.size(), row.size());
    const double limit = 0.1 * i_max;
    std::size_t k = n;
    for (std::size_t j = 0; j < n; ++j)
        if (row[j] >= limit && (k == n || row[j] <= row[k])) k = j;
    if (k == n) return 0;
    if (k + 1 >= n) return gamma[k];
    return limit < (row[k] + row[k + 1]) / 2 ? gamma[k + 1] : gamma[k];
}

divergence_data updat_divegence_plot(const lid_table& t, double max_distance, double max_diameter) {
    divergence_data out;
    const double imax = peak_of(t).i_max;
    double sum = 0;
    int pairs = 0;
    for (std::size_t i = 0; i < t.c_angles.size(); ++i) {
        if (t.c_angles[i] >= 180 - angle_eps) continue;
        const std::size_t j = find_plane(t.c_angles, t.c_angles[i] + 180);
        if (j == static_cast<std::size_t>(-1)) continue;
        sum += ies::round_to(half_angle(t.gamma_angles, t.candela[i], imax) +
                                 half_angle(t.gamma_angles, t.candela[j], imax),
                             1);
        ++pairs;
    }
    const double field = pairs ? sum / pairs : 0.0;
    out.field_angle = ies::round_to(field, 1);
    out.beyond_limit = field >= 180;
    const double i0 = t.candela.empty() || t.candela[0].empty() ? 0.0 : t.candela[0][0];
    for (int k = 0; k <= 10; ++k) {
        const double D = ies::round_to(max_distance * k / 10.0, 2);
        out.distances.push_back(D);
        // A field of 180 or more has no finite spot: it fills the picture.
        double dia = out.beyond_limit ? 2 * max_diameter : 2 * std::abs(D * std::tan(field / 2 * deg));
        if (!std::isfinite(dia)) dia = 2 * max_diameter;
        if (out.beyond_limit && D == 0) dia = 0;
        out.diameters.push_back(ies::round_to(dia, 2));
        const double E = D > 0 ? ies::round_to(i0 / (D * D), 1) : 0.0;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f lx", E);
        out.labels.emplace_back(buf);
    }
    return out;
}

result<half_angles> half_angles_of(const lid_table& t, double c) {
    const std::size_t i = find_plane(t.c_angles, c);
    if (i == static_cast<std::size_t>(-1)) return error{"no plane " + plane_name(c)};
    const std::size_t j = find_plane(t.c_angles, wrap360(c + 180) == 0 && c > 0 ? 360 : wrap360(c + 180));
    const auto& g = t.gamma_angles;
    // The gamma whose value lies nearest to share * the row's first value (first on ties).
    const auto nearest = [&](const std::vector<double>& row, double share) {
        const double target = share * row[0];
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size() && k < g.size(); ++k)
            if (std::abs(row[k] - target) < std::abs(row[best] - target)) best = k;
        return g[best];
    };
    half_angles h;
    h.c = c;
    const auto& right = t.candela[i];
    h.y50_right = nearest(right, 0.5);
    h.y10_right = nearest(right, 0.1);
    const auto& left = j == static_cast<std::size_t>(-1) ? right : t.candela[j];
    h.y50_left = -nearest(left, 0.5);
    h.y10_left = -nearest(left, 0.1);
    const auto top = std::max_element(left.begin(), left.end());
    const double g_top = g[static_cast<std::size_t>(top - left.begin())];
    if (g_top > std::abs(h.y10_left)) h.y10_left = -g_top;
    h.span = std::max(10.0, 1.2 * std::abs(h.y10_left));
    return h;
}

std::string plane_name(double c) {
    std::string s = ies::real_text(ies::round_to(c, 4));
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return "C" + s;
}

void raport_generator::recalculate(double W, double H, double distance) {
    plane_W = W;
    plane_H = H;
    plane_distance = distance;
    krok_siatki = krok_siatki_of(W, H);
    wsp_oprawy[0] = W / 2;
    wsp_oprawy[1] = H / 2;
    wsp_oprawy[2] = distance;
    plane = reclculate_wsp_siatki(W, H);
    caculate_E_bezposrednie(dense, W, H, distance, plane);
}

result<raport_generator> load_raport(const ies::ies_file& f, double W, double H, double distance,
                                     std::vector<std::string>* notes) {
    auto table = table_from_file(f, notes);
    if (!table) return table.err();
    raport_generator r;
    r.as_read = std::move(*table);
    r.completed = uzupelnij_polplaszczyzny_C(r.as_read);
    auto dense = dense_grid_of(r.completed);
    if (!dense) return dense.err();
    r.dense = std::move(*dense);
    r.info = f.info;
    r.header_rows = f.header_rows;
    r.recalculate(W, H, distance);
    return r;
}

}  // namespace station::report
