#include "photometry/plane_assembly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace station {
namespace {

plane_point point(double gamma, double I) {
    plane_point p;
    p.gamma = gamma;
    p.I = I;
    p.Y = I / 4;
    p.X = 0.9 * p.Y;
    p.Z = 1.1 * p.Y;
    p.x = 0.31;
    p.y = 0.33;
    p.CCT = 6000;
    return p;
}

// A pass from `from` to `to` at `step`, intensity f(gamma).
template <class F>
std::vector<plane_point> pass(double from, double to, double step, F f) {
    std::vector<plane_point> v;
    const int n = static_cast<int>(std::lround(std::fabs(to - from) / step));
    const double dir = to > from ? 1 : -1;
    for (int k = 0; k <= n; ++k) {
        const double g = from + dir * k * step;
        v.push_back(point(g, f(g)));
    }
    return v;
}

TEST(plane_assembly, downward_full_sweep_gives_both_half_planes_on_the_grid) {
    // Direction -1: measured from +90 down to -90; the gamma >= 0 side holds 100 + gamma.
    const auto f = [](double g) { return 100 + g; };
    const auto r = assemble_plane(pass(90, -90, 2.5, f), true, true, plane_angle(30, true), 2.5);
    ASSERT_TRUE(r) << r.err().what();
    ASSERT_EQ(r->halves.size(), 2u);
    EXPECT_EQ(r->halves[0].c, 15.0);
    EXPECT_EQ(r->halves[1].c, 195.0);
    for (const auto& h : r->halves) {
        ASSERT_EQ(h.resampled.size(), 37u);
        EXPECT_EQ(h.resampled.front().gamma, 0.0);
        EXPECT_EQ(h.resampled.back().gamma, 90.0);
        EXPECT_EQ(h.measured.front().gamma, 0.0);
    }
    for (std::size_t k = 0; k < 37; ++k) {
        const double g = 2.5 * static_cast<double>(k);
        EXPECT_NEAR(r->halves[0].resampled[k].I, 100 + g, 1e-9) << g;
        EXPECT_NEAR(r->halves[1].resampled[k].I, 100 - g, 1e-9) << g;
        EXPECT_NEAR(r->halves[1].resampled[k].Z, 1.1 * (100 - g) / 4, 1e-9) << g;
    }

    std::vector<summary_block> blocks;
    append_summary_blocks(*r, blocks);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].heading, "C15.0");
    EXPECT_EQ(blocks[1].heading, "C195.0");
    EXPECT_EQ(blocks[0].rows.size(), 37u);  // the measured points, 0 ... 90

    analysis_list I, X, Y, Z;
    append_plane_groups(*r, I, X, Y, Z);
    ASSERT_EQ(I.size(), 2u);
    ASSERT_EQ(Z.size(), 2u);
    EXPECT_EQ(I[1].plane_c(), 195.0);
    EXPECT_EQ(I[0].value[1], 102.5);
    EXPECT_EQ(I[0].illuminance[1], std::round(102.5 / 4 * 10) / 10);  // Y to 1 decimal
    EXPECT_EQ(Y[0].value[1], std::round(102.5 / 4 * 1000) / 1000);
    EXPECT_EQ(X[0].illuminance, X[0].value);
}

TEST(plane_assembly, nearest_point_at_minus_0_3_starts_the_left_half_with_a_copy_at_0) {
    std::vector<plane_point> pts;
    for (double g : {-89.7, -60.3, -30.3, -0.3, 29.7, 59.7, 89.7}) pts.push_back(point(g, 200 + g));
    const auto r = assemble_plane(pts, true, false, 0, 1);
    ASSERT_TRUE(r);
    const auto& right = r->halves[0];
    const auto& left = r->halves[1];
    EXPECT_EQ(right.measured.front().gamma, -0.3);
    EXPECT_EQ(left.measured.front().gamma, 0.3);
    ASSERT_EQ(left.resampled.size(), 91u);
    // Left: 0 is a copy of the point at -0.3 (199.7); right: 0 lies on the line -0.3 ... 29.7.
    EXPECT_NEAR(left.resampled[0].I, 199.7, 1e-9);
    EXPECT_NEAR(right.resampled[0].I, 200.0, 1e-9);
    // Both end at 89.7 and get a copy at 90.
    EXPECT_NEAR(right.resampled[90].I, 289.7, 1e-9);
    EXPECT_NEAR(left.resampled[90].I, 200 - 89.7, 1e-9);
}

TEST(plane_assembly, half_sweeps_odd_planes_reverse_and_one_point_planes_stay_finite) {
    // An odd plane measured 90 -> 0.
    const auto r = assemble_plane(pass(90, 0, 15, [](double g) { return 10 * g; }), false, true, 45, 15);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->halves.size(), 1u);
    EXPECT_EQ(r->halves[0].c, 45.0);
    EXPECT_EQ(r->halves[0].measured.front().gamma, 0.0);
    for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(r->halves[0].resampled[k].I, 150.0 * static_cast<double>(k), 1e-9);

    // A plane of which a single point survived, and garbage values: constant, finite.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<plane_point> one{point(nan, 5), point(3, 7)};
    one[1].CCT = std::numeric_limits<double>::infinity();
    const auto s = assemble_plane(one, true, false, 0, 30);
    ASSERT_TRUE(s);
    for (const auto& h : s->halves) {
        ASSERT_EQ(h.resampled.size(), 4u);
        for (const auto& p : h.resampled) {
            EXPECT_EQ(p.I, 7.0);
            EXPECT_EQ(p.CCT, 0.0);
        }
    }
}

TEST(plane_assembly, refusals) {
    const auto pts = pass(0, 90, 1, [](double) { return 1.0; });
    for (double step : {7.0, 0.0, -1.0, 91.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(assemble_plane(pts, false, false, 0, step)) << step;
    EXPECT_FALSE(assemble_plane({}, false, false, 0, 1));
    EXPECT_TRUE(assemble_plane(pts, false, false, 0, 0.1));
    EXPECT_EQ(assemble_plane(pts, false, false, 0, 0.1)->halves[0].resampled.back().gamma, 90.0);
}

TEST(plane_assembly, end_point_is_appended_once_and_never_when_failed) {
    std::vector<double> gammas{88.0};
    std::vector<plane_point> pts{point(88.0, 1)};
    EXPECT_FALSE(append_plane_end_point(gammas, pts, 90.04, point(0, -4), false));  // failed: no -R² cd
    EXPECT_TRUE(append_plane_end_point(gammas, pts, 90.04321, point(0, 3), true));
    EXPECT_EQ(gammas.back(), 90.0432);
    EXPECT_EQ(pts.back().gamma, 90.0);
    EXPECT_EQ(pts.back().I, 3.0);
    std::vector<plane_point> same{point(90.0432, 1)};
    EXPECT_FALSE(append_plane_end_point(gammas, same, 90.04321, point(0, 3), true));
}

TEST(plane_assembly, lambertian_luminaire_gives_pi_times_its_peak_in_full_and_half_sweeps) {
    const auto lambert = [](double g) { return 1000 * std::cos(g * std::numbers::pi / 180); };
    // Full sweeps, delta C 180: one plane, C0 and C180.
    analysis_list I, X, Y, Z;
    auto full = assemble_plane(pass(-90, 90, 1, lambert), true, false, plane_angle(0, true), 1);
    ASSERT_TRUE(full);
    append_plane_groups(*full, I, X, Y, Z);
    EXPECT_NEAR(analiza_wynikow(I).flux, 1000 * std::numbers::pi, 3141.6 * 0.002);
    // Scenario 3: 13 half sweeps at 2.5, alternating direction.
    analysis_list I3, X3, Y3, Z3;
    for (int k = 0; k < 13; ++k) {
        const bool odd = k % 2;
        auto h = assemble_plane(odd ? pass(90, 0, 2.5, lambert) : pass(0, 90, 2.5, lambert), false, odd, 15.0 * k, 2.5);
        ASSERT_TRUE(h);
        append_plane_groups(*h, I3, X3, Y3, Z3);
    }
    ASSERT_EQ(I3.size(), 13u);
    EXPECT_NEAR(analiza_wynikow(I3).flux, 1000 * std::numbers::pi, 3141.6 * 0.002);
}

}  // namespace
}  // namespace station
