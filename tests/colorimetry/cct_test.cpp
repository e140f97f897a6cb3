// CCT and Duv against the geometry of the Planckian locus, their range limits and the two
// approximations.
#include <gtest/gtest.h>

#include <cmath>

#include "colorimetry/colorimetry.h"
#include "colorimetry/locus.h"
#include "test_data.h"

namespace station::colorimetry {
namespace {

// A point at a known distance along the isotherm of T (perpendicular to the locus) must come
// back as (T, Duv): the table search and the triangular/parabolic refinement have to find the
// exact nearest point, on both sides of the 0.002 switch between the two solutions.
TEST(Cct, IsothermPointsComeBackAsTheirTemperatureAndDistance) {
    for (double T : {1010.0, 1500.0, 2000.0, 2856.0, 3500.0, 4000.0, 5003.0, 6504.0, 10000.0, 25000.0,
                     60000.0, 98000.0}) {
        for (double duv :
             {-0.045, -0.02, -0.0021, -0.0019, -0.0005, 0.0, 0.0003, 0.0019, 0.0021, 0.006, 0.03, 0.049}) {
            SCOPED_TRACE("T " + std::to_string(T) + " Duv " + std::to_string(duv));
            const uv_values p = planck_isotherm_uv(T, duv);
            const auto r = uv_to_CCT_Duv(p.u, p.v);
            ASSERT_TRUE(r.has_value());
            EXPECT_NEAR(r->CCT, T, T * 2e-5);
            EXPECT_NEAR(r->Duv, duv, 2e-6);
        }
    }
}

TEST(Cct, PlanckianSpectraGiveTheirTemperatureOnTheLocus) {
    for (double T : {1500.0, 2700.0, 4500.0, 6500.0, 20000.0}) {
        // Over the observer's full range the chromaticity is exactly that of the locus.
        auto xyz = SPD_to_XYZ_range_step(test::planck(T, 360, 830), 360, 830, 1);
        ASSERT_TRUE(xyz.ok());
        const xy_values c = XYZ_to_xy(xyz->X, xyz->Y, xyz->Z);
        const uv_values uv = xy_to_uv(c.x, c.y);
        EXPECT_NEAR(*uv_to_CCT(uv.u, uv.v), T, T * 2e-6);
        EXPECT_NEAR(*uv_to_Duv(uv.u, uv.v), 0.0, 1e-7);
    }
}

TEST(Cct, AbsentOutsideTheTableAndFarFromTheLocus) {
    const uv_values cold = planck_uv(900);  // below 1000 K
    EXPECT_FALSE(uv_to_CCT(cold.u, cold.v));
    EXPECT_FALSE(uv_to_Duv(cold.u, cold.v));
    const uv_values hot = planck_uv(150000);  // above 100000 K
    EXPECT_FALSE(uv_to_CCT(hot.u, hot.v));
    const uv_values far = planck_isotherm_uv(4000, 0.06);
    EXPECT_FALSE(uv_to_CCT(far.u, far.v));
    EXPECT_FALSE(uv_to_Duv(far.u, far.v));
    // Without the distance limit the temperature of the nearest point is still given.
    const xy_values fxy = uv_to_xy(far.u, far.v);
    const auto unlimited = xy_to_CCT(fxy.x, fxy.y, false);
    ASSERT_TRUE(unlimited.has_value());
    EXPECT_NEAR(*unlimited, 4000, 1.0);
    EXPECT_FALSE(xy_to_CCT(fxy.x, fxy.y));
    EXPECT_FALSE(uv_to_CCT(std::nan(""), 0.3));
}

TEST(Cct, SignOfDuvIsPositiveAboveTheLocus) {
    const uv_values above = planck_isotherm_uv(3000, 0.01);
    const uv_values on = planck_uv(3000);
    EXPECT_GT(above.v, on.v);
    EXPECT_GT(*uv_to_Duv(above.u, above.v), 0);
}

TEST(Cct, CubicApproximationOfTheColourMaps) {
    EXPECT_NEAR(calc_CCT_from_xy(0.3127, 0.3290), 6515, 1.0);
    // Far from white the cubic leaves 0 ... 15000 K and the colour maps show 0.
    EXPECT_GT(calc_CCT_from_xy(0.25, 0.25), 15000);  // n = (x - 0.332) / (y - 0.1858) = -1.28
    EXPECT_EQ(calc_CCT_from_xy_clamped(0.25, 0.25), 0.0);
    EXPECT_LT(calc_CCT_from_xy(0.4456, 0.2), 0);  // n = 8
    EXPECT_EQ(calc_CCT_from_xy_clamped(0.4456, 0.2), 0.0);
    EXPECT_EQ(calc_CCT_from_xy_clamped(0.3, 0.1858), 0.0);  // division by zero
    EXPECT_NEAR(calc_CCT_from_xy_clamped(0.3127, 0.3290), 6515, 1.0);
}

TEST(Cct, McCamyApproximationExistsEverywhere) {
    EXPECT_NEAR(xy_to_CCT_approx(0.3127, 0.3290, 1), 6505, 10);
    EXPECT_NEAR(xy_to_CCT_approx(0.44757, 0.40745, 1), 2856, 5);
    for (double x = 0.05; x < 0.75; x += 0.05)
        for (double y = 0.01; y < 0.85; y += 0.05) {
            const double t = xy_to_CCT_approx(x, y, 1);
            EXPECT_TRUE(t >= 1000 && t <= 100000) << x << " " << y;
        }
    EXPECT_EQ(xy_to_CCT_approx(0.3, 0.1858, 1), 100000.0);
}

}  // namespace
}  // namespace station::colorimetry
