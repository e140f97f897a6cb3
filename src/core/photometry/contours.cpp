/*
 * Turns a value grid into contour lines, filled bands and the text of their labels. For lines,
 * each level that crosses a cell adds one or two segments to that level's list; the segments are
 * then chained through the ids of the grid edges they share, and a chain that is long enough gets
 * a label point. For bands, a cell that fits one band is kept whole, and otherwise its four
 * triangles are clipped against the lower and then the upper bound. Both ways place crossings with
 * the same interpolation, and no state outlives a call.
 */
#include "photometry/contours.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace station::report {

namespace {

struct segment {
    std::uint64_t a, b;  // edge ids
    point2 pa, pb;
};

// With zp = 1, zq = 3 and level 1.5, t is 0.25. Equal ends would divide by zero, so they give the
// midpoint.
point2 cut(point2 p, double zp, point2 q, double zq, double level) {
    const double t = zq == zp ? 0.5 : (level - zp) / (zq - zp);
    return {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
}

// Sutherland-Hodgman against one side of a level: keep where sign * (z - level) >= 0.
void clip(std::vector<point2>& pts, std::vector<double>& zs, double level, double sign, std::vector<point2>& out_p,
          std::vector<double>& out_z) {
    // The result ends up in pts and zs; out_p and out_z are scratch space whose memory is reused.
    // For z = {0, 2, 4}, level 1 and sign 1, the corner at 0 falls away and two cuts replace it,
    // giving z = {1, 2, 4, 1}.
    out_p.clear();
    out_z.clear();
    const std::size_t n = pts.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t l = (k + 1) % n;
        const bool in_k = sign * (zs[k] - level) >= 0, in_l = sign * (zs[l] - level) >= 0;
        if (in_k) {
            out_p.push_back(pts[k]);
            out_z.push_back(zs[k]);
        }
        if (in_k != in_l) {
            out_p.push_back(cut(pts[k], zs[k], pts[l], zs[l], level));
            out_z.push_back(level);
        }
    }
    std::swap(pts, out_p);
    std::swap(zs, out_z);
}

}  // namespace

std::vector<double> contour_levels(const regular_grid& g, std::size_t n) {
    double lo = INFINITY, hi = -INFINITY;
    for (double v : g.z)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    std::vector<double> levels;
    if (!(hi > lo)) return levels;
    // For values from 0 to 16 and n = 3 the levels are 4, 8 and 12; the extremes themselves are
    // left out.
    for (std::size_t k = 1; k <= n; ++k)
        levels.push_back(lo + (hi - lo) * static_cast<double>(k) / static_cast<double>(n + 1));
    return levels;
}

std::vector<contour_level> contour_lines(const regular_grid& g, const std::vector<double>& levels,
                                         double label_min_length) {
    std::vector<contour_level> out(levels.size());
    for (std::size_t k = 0; k < levels.size(); ++k) out[k].level = levels[k];
    if (g.nx < 2 || g.ny < 2 || levels.empty()) return out;
    const std::size_t nx = g.nx, ny = g.ny;
    std::vector<std::size_t> order(levels.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Sorts positions, not values, so that a segment found through the sorted levels can be filed
    // under the caller's index: levels {5, 1, 3} give order {1, 2, 0}.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return levels[a] < levels[b]; });
    std::vector<double> sorted(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) sorted[k] = levels[order[k]];

    std::vector<std::vector<segment>> segs(levels.size());
    // Horizontal edges take the ids below this count and vertical edges those from it on, so no
    // two edges share an id. With nx = 3 and ny = 2 it is 4, and v_edge(1, 0) = 5 is the edge
    // between the two cells.
    const std::uint64_t horizontal = static_cast<std::uint64_t>(nx - 1) * ny;
    const auto h_edge = [&](std::size_t i, std::size_t j) { return static_cast<std::uint64_t>(j) * (nx - 1) + i; };
    const auto v_edge = [&](std::size_t i, std::size_t j) { return horizontal + static_cast<std::uint64_t>(j) * nx + i; };
    for (std::size_t j = 0; j + 1 < ny; ++j) {
        const double y0 = g.y_at(j), y1 = g.y_at(j + 1);
        for (std::size_t i = 0; i + 1 < nx; ++i) {
            const double z00 = g.at(i, j), z10 = g.at(i + 1, j), z11 = g.at(i + 1, j + 1), z01 = g.at(i, j + 1);
            if (std::isnan(z00) || std::isnan(z10) || std::isnan(z11) || std::isnan(z01)) continue;
            const double cmin = std::min({z00, z10, z11, z01}), cmax = std::max({z00, z10, z11, z01});
            // Levels in (cmin, cmax] cross this cell (a corner counts as above when z >= level).
            auto first = std::upper_bound(sorted.begin(), sorted.end(), cmin);
            // A level equal to cmin is left out because every corner would count as above. In a
            // cell from 1 to 3, levels 1, 2, 3 and 4 leave 2 and 3.
            if (first == sorted.end() || *first > cmax) continue;
            const double x0 = g.x_at(i), x1 = g.x_at(i + 1);
            const point2 p00{x0, y0}, p10{x1, y0}, p11{x1, y1}, p01{x0, y1};
            const std::uint64_t eb = h_edge(i, j), et = h_edge(i, j + 1), el = v_edge(i, j), er = v_edge(i + 1, j);
            for (auto it = first; it != sorted.end() && *it <= cmax; ++it) {
                const double L = *it;
                // One bit per corner, in the order 00, 10, 11, 01. With L = 2, z00 = 3 and the
                // rest 0, code is 1 and the line cuts off that corner from bottom to left.
                const int code = (z00 >= L ? 1 : 0) | (z10 >= L ? 2 : 0) | (z11 >= L ? 4 : 0) | (z01 >= L ? 8 : 0);
                if (code == 0 || code == 15) continue;
                auto& s = segs[order[static_cast<std::size_t>(it - sorted.begin())]];
                // Ends are passed in rising i or j, not in ring order, so both cells beside an
                // edge compute the same point for it.
                const auto bottom = [&] { return std::pair{eb, cut(p00, z00, p10, z10, L)}; };
                const auto right = [&] { return std::pair{er, cut(p10, z10, p11, z11, L)}; };
                const auto top = [&] { return std::pair{et, cut(p01, z01, p11, z11, L)}; };
                const auto left = [&] { return std::pair{el, cut(p00, z00, p01, z01, L)}; };
                const auto add = [&](std::pair<std::uint64_t, point2> a, std::pair<std::uint64_t, point2> b) {
                    s.push_back({a.first, b.first, a.second, b.second});
                };
                const bool centre_above = (z00 + z10 + z11 + z01) / 4 >= L;
                switch (code) {
                    case 1: case 14: add(bottom(), left()); break;
                    case 2: case 13: add(bottom(), right()); break;
                    case 3: case 12: add(left(), right()); break;
                    case 4: case 11: add(right(), top()); break;
                    case 6: case 9: add(bottom(), top()); break;
                    case 7: case 8: add(left(), top()); break;
                    case 5:  // 00 and 11 above
                        // A high centre joins the two corners above, so the lines cut off corners
                        // 10 and 01; with a low centre they cut off 00 and 11 instead.
                        if (centre_above) {
                            add(bottom(), right());
                            add(left(), top());
                        } else {
                            add(bottom(), left());
                            add(right(), top());
                        }
                        break;
                    case 10:  // 10 and 01 above
                        if (centre_above) {
                            add(bottom(), left());
                            add(right(), top());
                        } else {
                            add(bottom(), right());
                            add(left(), top());
                        }
                        break;
                    default: break;
                }
            }
        }
    }

    const double hx = nx > 1 ? (g.x1 - g.x0) / static_cast<double>(nx - 1) : 1;
    const double hy = ny > 1 ? (g.y1 - g.y0) / static_cast<double>(ny - 1) : 1;
    const double unit = std::max({hx, hy, 1e-300});
    for (std::size_t k = 0; k < levels.size(); ++k) {
        auto& s = segs[k];
        // Every edge point belongs to at most two segments (the two cells beside the edge).
        std::unordered_map<std::uint64_t, std::pair<std::int64_t, std::int64_t>> at;
        at.reserve(s.size() * 2);
        const auto link = [&](std::uint64_t e, std::int64_t idx) {
            // The second slot stays -1 until another segment reaches the same edge; a -1 that
            // remains marks a loose end of an open line.
            auto [pos, fresh] = at.try_emplace(e, idx, -1);
            if (!fresh) pos->second.second = idx;
        };
        for (std::size_t n = 0; n < s.size(); ++n) {
            link(s[n].a, static_cast<std::int64_t>(n));
            link(s[n].b, static_cast<std::int64_t>(n));
        }
        std::vector<bool> used(s.size(), false);
        const auto other = [&](std::uint64_t e, std::int64_t from) {
            const auto& p = at[e];
            return p.first == from ? p.second : p.first;
        };
        const auto walk = [&](std::size_t start, bool from_a) {
            polyline pl;
            std::int64_t cur = static_cast<std::int64_t>(start);
            std::uint64_t edge = from_a ? s[start].a : s[start].b;
            pl.points.push_back(from_a ? s[start].pa : s[start].pb);
            while (cur >= 0 && !used[static_cast<std::size_t>(cur)]) {
                const segment& sg = s[static_cast<std::size_t>(cur)];
                used[static_cast<std::size_t>(cur)] = true;
                // Segments have no fixed direction, so the end just reached decides which way this
                // one is run.
                const bool forward = sg.a == edge;
                edge = forward ? sg.b : sg.a;
                pl.points.push_back(forward ? sg.pb : sg.pa);
                cur = other(edge, cur);
            }
            pl.closed = pl.points.size() > 2 && cur >= 0 && static_cast<std::size_t>(cur) == start;
            // The last point of a loop repeats its first: four segments around one peak collect
            // five points and keep four.
            if (pl.closed) pl.points.pop_back();
            return pl;
        };
        auto& lines = out[k].lines;
        // Open lines from their ends first, then the closed loops.
        for (std::size_t n = 0; n < s.size(); ++n) {
            if (used[n]) continue;
            if (at[s[n].a].second < 0) lines.push_back(walk(n, true));
            else if (at[s[n].b].second < 0) lines.push_back(walk(n, false));
        }
        for (std::size_t n = 0; n < s.size(); ++n)
            if (!used[n]) lines.push_back(walk(n, true));
        for (const polyline& pl : lines) {
            // acc[q] is the length up to point q in cell units; a closed line also counts the side
            // from its last point back to the first.
            std::vector<double> acc{0};
            const std::size_t m = pl.points.size();
            const std::size_t seg_count = pl.closed ? m : m - 1;
            for (std::size_t q = 0; q < seg_count; ++q) {
                const point2 a = pl.points[q], b = pl.points[(q + 1) % m];
                acc.push_back(acc.back() + std::hypot((b.x - a.x) / unit, (b.y - a.y) / unit));
            }
            if (acc.back() < label_min_length) continue;
            // Open lines of neighbouring levels often run side by side: their labels are
            // staggered along them instead of all sitting at the middle.
            double share = 0.5;
            if (!pl.closed) {
                // The fractional part spreads the labels, and the share stays between 0.2 and 0.8:
                // about 0.571 for k = 0 and 0.342 for k = 1.
                const double golden = static_cast<double>(k + 1) * 0.6180339887498949;
                share = 0.2 + 0.6 * (golden - std::floor(golden));
            }
            const double half = acc.back() * share;
            // Finds the piece that holds the wanted length: for acc = {0, 1, 3} and half = 1.5, q
            // is 1 and t is 0.25.
            const std::size_t q = static_cast<std::size_t>(std::upper_bound(acc.begin(), acc.end(), half) - acc.begin()) - 1;
            const point2 a = pl.points[q], b = pl.points[(q + 1) % m];
            const double span = acc[q + 1] - acc[q];
            const double t = span > 0 ? (half - acc[q]) / span : 0;
            out[k].label_points.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
        }
    }
    return out;
}

std::vector<band> contour_bands(const regular_grid& g, const std::vector<double>& bounds) {
    std::vector<band> out;
    if (bounds.size() < 2) return out;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) out.push_back({bounds[k], bounds[k + 1], {}});
    if (g.nx < 2 || g.ny < 2) return out;
    const std::size_t nb = out.size();
    // The band of a value, or nb when outside every band.
    const auto band_of = [&](double v) {
        if (v < bounds.front() || v > bounds.back()) return nb;
        const auto it = std::upper_bound(bounds.begin(), bounds.end(), v);
        const std::size_t k = static_cast<std::size_t>(it - bounds.begin());
        // The top bound would fall behind the last band and is pulled back into it: with bounds
        // {0, 1, 2}, the values 1 and 2 both give band 1.
        return k == 0 ? nb : std::min(k - 1, nb - 1);
    };
    std::vector<point2> pts, tmp_p;
    std::vector<double> zs, tmp_z;
    for (std::size_t j = 0; j + 1 < g.ny; ++j) {
        const double y0 = g.y_at(j), y1 = g.y_at(j + 1);
        for (std::size_t i = 0; i + 1 < g.nx; ++i) {
            const double z[4] = {g.at(i, j), g.at(i + 1, j), g.at(i + 1, j + 1), g.at(i, j + 1)};
            if (std::isnan(z[0]) || std::isnan(z[1]) || std::isnan(z[2]) || std::isnan(z[3])) continue;
            const double x0 = g.x_at(i), x1 = g.x_at(i + 1);
            const point2 p[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
            const double zc = (z[0] + z[1] + z[2] + z[3]) / 4;
            const double cmin = std::min({z[0], z[1], z[2], z[3]}), cmax = std::max({z[0], z[1], z[2], z[3]});
            const std::size_t bmin = band_of(cmin), bmax = band_of(cmax);
            // A corner outside the bounds gives nb, which the test bmin < nb keeps out of this
            // shortcut.
            if (bmin == bmax && bmin < nb && (cmax < out[bmin].high || bmin == nb - 1)) {
                out[bmin].polygons.push_back({p[0], p[1], p[2], p[3]});  // the whole cell in one band
                continue;
            }
            const point2 pc{(x0 + x1) / 2, (y0 + y1) / 2};
            // The surface over a triangle is linear, so clipping has one answer where a
            // four-corner saddle has two.
            for (int t = 0; t < 4; ++t) {
                const int u = (t + 1) % 4;
                const double tmin = std::min({z[t], z[u], zc}), tmax = std::max({z[t], z[u], zc});
                for (std::size_t k = 0; k < nb; ++k) {
                    const bool last = k + 1 == nb;
                    // A flat triangle lying on a shared bound goes to the upper band alone, so it
                    // is not drawn twice; the last band also accepts its own top.
                    if (tmax < out[k].low || tmin > out[k].high || (!last && tmin >= out[k].high)) continue;
                    pts = {p[t], p[u], pc};
                    zs = {z[t], z[u], zc};
                    clip(pts, zs, out[k].low, 1, tmp_p, tmp_z);
                    // Works on the result of the first clip. z = {0, 2, 4} in a band from 1 to 3
                    // has four corners after the first clip and five after this one.
                    if (pts.size() >= 3) clip(pts, zs, out[k].high, -1, tmp_p, tmp_z);
                    if (pts.size() >= 3) out[k].polygons.push_back(pts);
                }
            }
        }
    }
    return out;
}

// Passing the same largest for a whole set keeps the digits alike: 3.14159 becomes "3.1" when
// largest is 250, "3" with whole, and "3.142" when largest is 10, where whole has no effect.
std::string level_text(double value, double largest, bool whole) {
    char buf[64];
    if (largest > 10) std::snprintf(buf, sizeof buf, whole ? "%.0f" : "%.1f", value);
    else std::snprintf(buf, sizeof buf, "%.3f", value);
    return buf;
}

}  // namespace station::report
