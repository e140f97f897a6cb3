#include "photometry/lid_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace station {
namespace {

plane_group group(double c, double gamma_end, double step, double (*intensity)(double)) {
    plane_group g;
    for (double gamma = 0; gamma <= gamma_end + 1e-9; gamma += step) {
        g.c.push_back(c);
        g.gamma.push_back(gamma);
        g.value.push_back(intensity(gamma));
        g.illuminance.push_back(intensity(gamma) / 4);
    }
    return g;
}

TEST(analiza_wynikow, uniform_half_planes) {
    const auto hundred = [](double) { return 100.0; };
    const auto zero = [](double) { return 0.0; };
    const lid_analysis one = analiza_wynikow({group(0, 90, 5, hundred)});
    EXPECT_NEAR(one.flux, 200 * std::numbers::pi, 1e-9);  // 628.3 lm
    EXPECT_NEAR(one.flux_50, one.flux, 1e-9);
    EXPECT_NEAR(one.flux_10, one.flux, 1e-9);
    const lid_analysis two = analiza_wynikow({group(0, 90, 5, hundred), group(180, 90, 5, zero)});
    EXPECT_NEAR(two.flux, 100 * std::numbers::pi, 1e-9);  // 314.2 lm
    EXPECT_NEAR(analiza_wynikow({}).flux, 0, 0);
}

TEST(analiza_wynikow, beam_and_field_zones_follow_the_upper_point) {
    // 100 cd up to 25 degrees, 40 cd from 30 on, 5 cd from 60 on.
    const auto profile = [](double g) { return g < 27 ? 100.0 : g < 57 ? 40.0 : 5.0; };
    const lid_analysis a = analiza_wynikow({group(0, 90, 5, profile)});
    constexpr double deg = std::numbers::pi / 180;
    const auto zone = [&](double i0, double i1, double g0, double g1) {
        return (i0 + i1) / 2 * 2 * std::numbers::pi * (std::cos(g0 * deg) - std::cos(g1 * deg));
    };
    double beam = 0, field = 0, total = 0;
    for (double g = 0; g < 89; g += 5) {
        const double z = zone(profile(g), profile(g + 5), g, g + 5);
        total += z;
        if (g + 5 < 27) beam += z;   // the 25-30 zone ends below half and is left out
        if (g + 5 < 57) field += z;
    }
    EXPECT_NEAR(a.flux, total, 1e-9);
    EXPECT_NEAR(a.flux_50, beam, 1e-9);
    EXPECT_NEAR(a.flux_10, field, 1e-9);
    EXPECT_NEAR(beam, 2 * std::numbers::pi * 100 * (1 - std::cos(25 * deg)), 1e-9);
}

TEST(analiza_wynikow, completes_each_half_plane_from_its_partner) {
    const auto f = [](double g) { return 100.0 - g; };
    const plane_group c0 = group(0, 60, 5, f);      // cut short at 60
    const plane_group c90 = group(90, 90, 5, f);
    const plane_group c180 = group(180, 90, 5, f);
    plane_group c270 = group(270, 70, 5, f);        // cut short at 70
    for (double& v : c270.value) v += 1000;          // tell the points apart
    const analysis_list input{c0, c90, c180, c270};
    const lid_analysis a = analiza_wynikow(input);
    ASSERT_EQ(a.completed.size(), 4u);
    // C0 takes C180's points 65..90, C180's own C included.
    const plane_group& r0 = a.completed[0];
    ASSERT_EQ(r0.size(), 19u);
    EXPECT_DOUBLE_EQ(r0.gamma.back(), 90);
    EXPECT_DOUBLE_EQ(r0.c[12], 0);
    EXPECT_DOUBLE_EQ(r0.c[13], 180);
    EXPECT_DOUBLE_EQ(r0.plane_c(), 0);
    // C90 ends at 90: nothing appended to it; C270 gets C90's points beyond 70.
    EXPECT_EQ(a.completed[1].size(), 19u);
    const plane_group& r270 = a.completed[3];
    ASSERT_EQ(r270.size(), 19u);
    EXPECT_DOUBLE_EQ(r270.value[14], 1000 + 100 - 70);
    EXPECT_DOUBLE_EQ(r270.value[15], 100 - 75);
    EXPECT_DOUBLE_EQ(r270.c[15], 90);
    EXPECT_EQ(a.completed[2].size(), 19u);
    EXPECT_EQ(input[0].size(), 13u);  // the input is left unchanged
}

TEST(analiza_wynikow, both_partners_short_and_odd_counts) {
    const auto f = [](double g) { return g; };
    const plane_group a = group(0, 40, 10, f);   // 0..40
    const plane_group b = group(180, 60, 10, f); // 0..60
    const lid_analysis r = analiza_wynikow({a, b});
    // a gets b's 50, 60; b gets nothing beyond its 60 from a's original 0..40.
    EXPECT_EQ(r.completed[0].gamma, (std::vector<double>{0, 10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(r.completed[1].size(), 7u);
    // An odd number of half-planes is not completed.
    const lid_analysis odd = analiza_wynikow({a, b, b});
    EXPECT_EQ(odd.completed[0].size(), 5u);
}

}  // namespace
}  // namespace station
