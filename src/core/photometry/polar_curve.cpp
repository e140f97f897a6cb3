#include "photometry/polar_curve.h"

#include <algorithm>
#include <cmath>

#include <unsupported/Eigen/Splines>

#include "photometry/curve_tools.h"
#include "photometry/ies_text.h"

#include <cstdio>

namespace station::report {

result<joined_curve> joined_planes(const lid_table& t, double c, const rows& which) {
    const auto find = [&](double a) {
        for (std::size_t i = 0; i < t.c_angles.size(); ++i)
            if (std::abs(t.c_angles[i] - a) < 1e-6) return i;
        return t.c_angles.size();
    };
    const std::size_t i = find(c);
    if (i == t.c_angles.size() || which.size() != t.c_angles.size()) return error{"no plane " + plane_name(c)};
    double opp_c = std::fmod(c + 180, 360.0);
    std::size_t j = find(opp_c);
    if (j == t.c_angles.size() && opp_c == 0) j = find(360);
    const auto& own = which[i];
    const auto& opp = j == t.c_angles.size() ? own : which[j];
    const auto& g = t.gamma_angles;
    joined_curve out;
    for (std::size_t k = g.size(); k-- > 0;) {
        if (g[k] == 0) continue;
        out.angle.push_back(-g[k]);
        out.value.push_back(opp[k]);
    }
    for (std::size_t k = 0; k < g.size(); ++k) {
        out.angle.push_back(g[k]);
        out.value.push_back(own[k]);
    }
    return out;
}

std::vector<double> degree5_spline(const joined_curve& c, std::span<const double> targets) {
    std::vector<double> out(targets.size(), 0.0);
    const std::size_t n = std::min(c.angle.size(), c.value.size());
    if (n == 0) return out;
    const double lo = c.angle.front(), hi = c.angle[n - 1];
    if (n < 6 || !(hi > lo)) {
        out = resample_to_given_x(std::span(c.angle.data(), n), std::span(c.value.data(), n), targets, "edge");
    } else {
        using spline = Eigen::Spline<double, 1>;
        Eigen::Matrix<double, 1, Eigen::Dynamic> pts(1, static_cast<Eigen::Index>(n));
        Eigen::Matrix<double, 1, Eigen::Dynamic> knots(1, static_cast<Eigen::Index>(n));
        for (std::size_t k = 0; k < n; ++k) {
            pts(0, static_cast<Eigen::Index>(k)) = c.value[k];
            knots(0, static_cast<Eigen::Index>(k)) = (c.angle[k] - lo) / (hi - lo);
        }
        const spline s = Eigen::SplineFitting<spline>::Interpolate(pts, 5, knots);
        for (std::size_t k = 0; k < targets.size(); ++k) {
            const double u = std::clamp((targets[k] - lo) / (hi - lo), 0.0, 1.0);
            out[k] = s(u)(0);
        }
    }
    for (double& v : out)
        if (!(v > 0)) v = 0;
    return out;
}

joined_curve smooth_polar(const joined_curve& c, std::size_t n) {
    joined_curve out;
    if (c.angle.empty() || n == 0) return out;
    const double lo = c.angle.front(), hi = c.angle.back();
    for (std::size_t k = 0; k < n; ++k)
        out.angle.push_back(n > 1 ? lo + (hi - lo) * static_cast<double>(k) / static_cast<double>(n - 1) : lo);
    out.value = degree5_spline(c, out.angle);
    return out;
}

curve_peak joined_peak(const joined_curve& curve, double c) {
    curve_peak p;
    const std::size_t n = std::min(curve.angle.size(), curve.value.size());
    std::size_t best = n;
    for (std::size_t k = 0; k < n; ++k)
        if (best == n || curve.value[k] > curve.value[best]) best = k;
    if (best == n) return p;
    const double a = curve.angle[best];
    p.value = curve.value[best];
    p.c = c;
    p.gamma = a;
    if (a < 0 || a > 180) {
        p.c = std::fmod(c + 180, 360.0);
        p.gamma = a < 0 ? -a : 360 - a;
    }
    return p;
}

namespace {

std::string short_number(double v) {
    std::string s = ies::real_text(ies::round_to(v, 4));
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

}  // namespace

std::string maximum_text(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Maximum I: %.1f cd", value);
    return buf;
}

std::string position_text(double c, double gamma) {
    return "Position: C=" + short_number(c) + "\u00b0 y=" + short_number(gamma) + "\u00b0";
}

}  // namespace station::report
