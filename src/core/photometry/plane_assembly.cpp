#include "photometry/plane_assembly.h"

#include <algorithm>
#include <cmath>

#include "photometry/curve_tools.h"
#include "photometry/ies_text.h"

namespace station {

namespace {

constexpr int column_count = 8;

double& column(plane_point& p, int k) {
    switch (k) {
    case 0: return p.gamma;
    case 1: return p.Y;
    case 2: return p.X;
    case 3: return p.Z;
    case 4: return p.I;
    case 5: return p.x;
    case 6: return p.y;
    default: return p.CCT;
    }
}

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// Points with a usable gamma; other non-finite values count as 0.
std::vector<plane_point> cleaned(std::vector<plane_point> points) {
    std::erase_if(points, [](const plane_point& p) { return !std::isfinite(p.gamma); });
    for (auto& p : points)
        for (int k = 1; k < column_count; ++k) column(p, k) = finite_or_zero(column(p, k));
    return points;
}

std::vector<plane_point> resample(const std::vector<plane_point>& half, const std::vector<double>& grid) {
    // Sorted by gamma (a continuous pass may jitter), the first point of each gamma kept.
    std::vector<plane_point> s = half;
    std::stable_sort(s.begin(), s.end(), [](const plane_point& a, const plane_point& b) { return a.gamma < b.gamma; });
    s.erase(std::unique(s.begin(), s.end(), [](const plane_point& a, const plane_point& b) { return a.gamma == b.gamma; }),
            s.end());
    std::vector<plane_point> out(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) out[i].gamma = grid[i];
    if (s.empty()) return out;
    std::vector<double> xs(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) xs[i] = s[i].gamma;
    for (int k = 1; k < column_count; ++k) {
        std::vector<double> ys(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) ys[i] = column(s[i], k);
        std::vector<double> v;
        if (s.size() == 1)
            v.assign(grid.size(), ys[0]);
        else
            v = resample_to_given_x(xs, ys, grid, "edge");
        for (std::size_t i = 0; i < grid.size(); ++i) column(out[i], k) = finite_or_zero(v[i]);
    }
    return out;
}

// A half to 0 ... 90: 0 in front (full sweeps only) and 90 behind, each a copy of the end point.
void extend(std::vector<plane_point>& half, bool full_sweep) {
    if (half.empty()) return;
    if (full_sweep && half.front().gamma > 0) {
        plane_point p = half.front();
        p.gamma = 0;
        half.insert(half.begin(), p);
    }
    if (half.back().gamma < 90) {
        plane_point p = half.back();
        p.gamma = 90.0;
        half.push_back(p);
    }
}

}  // namespace

bool append_plane_end_point(std::vector<double>& gammas, std::vector<plane_point>& points, double end_gamma,
                            plane_point end, bool measured_ok) {
    if (!measured_ok || !std::isfinite(end_gamma)) return false;
    const double g4 = ies::round_to(end_gamma, 4);
    if (!points.empty() && points.back().gamma == g4) return false;
    gammas.push_back(g4);
    end.gamma = ies::round_to(end_gamma, 1);
    points.push_back(end);
    return true;
}

double plane_angle(double list_value, bool full_sweep) { return full_sweep ? list_value / 2 : list_value; }

result<assembled_plane> assemble_plane(std::vector<plane_point> points, bool full_sweep, bool downward,
                                       double plane_c, double step_gamma) {
    if (!(step_gamma >= 0.001 && step_gamma <= 90) || !std::isfinite(step_gamma))
        return error{"gamma step must lie in [0.001, 90]"};
    const double n_steps = std::round(90.0 / step_gamma);
    if (std::fabs(n_steps * step_gamma - 90.0) > 1e-9 * 90.0) return error{"gamma step must divide 90"};
    if (!std::isfinite(plane_c)) return error{"plane angle is not a number"};
    points = cleaned(std::move(points));
    if (points.empty()) return error{"no measured point in the plane"};
    if (downward) std::reverse(points.begin(), points.end());

    std::vector<double> grid(static_cast<std::size_t>(n_steps) + 1);
    for (std::size_t k = 0; k < grid.size(); ++k) grid[k] = static_cast<double>(k) * step_gamma;
    grid.back() = 90.0;

    assembled_plane out;
    std::vector<plane_point> right, left;
    if (full_sweep) {
        std::size_t nearest = 0;
        for (std::size_t i = 1; i < points.size(); ++i)
            if (std::fabs(points[i].gamma) < std::fabs(points[nearest].gamma)) nearest = i;
        left.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(nearest) + 1);
        std::reverse(left.begin(), left.end());
        for (auto& p : left) p.gamma = std::fabs(p.gamma);
        right.assign(points.begin() + static_cast<std::ptrdiff_t>(nearest), points.end());
    } else {
        right = std::move(points);
    }
    auto add = [&](std::vector<plane_point> measured, double c) {
        half_plane h;
        h.c = c;
        h.measured = measured;
        extend(measured, full_sweep);
        h.resampled = resample(measured, grid);
        out.halves.push_back(std::move(h));
    };
    add(std::move(right), plane_c);
    if (full_sweep) add(std::move(left), plane_c + 180);
    return out;
}

std::string summary_heading(double c) { return "C" + ies::real_text(c); }

void append_summary_blocks(const assembled_plane& plane, std::vector<summary_block>& tablica_wynikow_IxyCCT) {
    for (const auto& h : plane.halves) tablica_wynikow_IxyCCT.push_back({summary_heading(h.c), h.measured});
}

void append_plane_groups(const assembled_plane& plane, analysis_list& do_analizy, analysis_list& do_analizy_X,
                         analysis_list& do_analizy_Y, analysis_list& do_analizy_Z) {
    for (const auto& h : plane.halves) {
        plane_group gi, gx, gy, gz;
        for (const auto& p : h.resampled) {
            const double g = ies::round_to(p.gamma, 4);
            for (plane_group* grp : {&gi, &gx, &gy, &gz}) {
                grp->c.push_back(h.c);
                grp->gamma.push_back(g);
            }
            gi.value.push_back(ies::round_to(p.I, 1));
            gi.illuminance.push_back(ies::round_to(p.Y, 1));
            const double X = ies::round_to(p.X, 3), Y = ies::round_to(p.Y, 3), Z = ies::round_to(p.Z, 3);
            gx.value.push_back(X);
            gx.illuminance.push_back(X);
            gy.value.push_back(Y);
            gy.illuminance.push_back(Y);
            gz.value.push_back(Z);
            gz.illuminance.push_back(Z);
        }
        do_analizy.push_back(std::move(gi));
        do_analizy_X.push_back(std::move(gx));
        do_analizy_Y.push_back(std::move(gy));
        do_analizy_Z.push_back(std::move(gz));
    }
}

}  // namespace station
