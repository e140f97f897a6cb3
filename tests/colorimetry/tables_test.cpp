// The compiled tables against the published files and their stated properties.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "colorimetry/constants.h"
#include "colorimetry/locus.h"
#include "test_data.h"

namespace station::colorimetry {
namespace {

TEST(Tables, ObserversMatchThePublishedFileAndItsColumnSums) {
    // Column sums over 360-830 nm as the CIE dataset states them.
    double sx = 0, sy = 0, sz = 0;
    for (const auto& r : CMF_2DEG_360_830_1NM) sx += r[1], sy += r[2], sz += r[3];
    EXPECT_NEAR(sx, 106.865469, 1e-6);
    EXPECT_NEAR(sy, 106.856917, 1e-6);
    EXPECT_NEAR(sz, 106.892251, 1e-6);
    double tx = 0, ty = 0, tz = 0;
    for (const auto& r : CMF_10DEG_360_830_1NM) tx += r[1], ty += r[2], tz += r[3];
    EXPECT_NEAR(tx, 116.648520, 1e-5);
    EXPECT_NEAR(ty, 116.661877, 1e-5);
    EXPECT_NEAR(tz, 116.673981, 1e-5);
    // The 380-780 tables are the middle of the full ones.
    for (std::size_t i = 0; i < 401; ++i) {
        EXPECT_EQ(CMF_2DEG_380_780_1NM[i], CMF_2DEG_360_830_1NM[i + 20]);
        EXPECT_EQ(CMF_10DEG_380_780_1NM[i], CMF_10DEG_360_830_1NM[i + 20]);
        EXPECT_EQ(WAVELENGTHS_380_780_STEP_1[i], 380 + i);
    }
    EXPECT_EQ(WAVELENGTHS_380_780_STEP_5[80], 780);
    EXPECT_EQ(CMF_2DEG_380_780_1NM[175][2], 1.0);  // ȳ(555) = 1
}

TEST(Tables, InterpolatedTablesKeepThePublishedNodes) {
    for (std::size_t i = 0; i < 401; i += 5) {
        for (std::size_t j = 1; j < 15; ++j) {
            EXPECT_EQ(SRF_380_780_1NM[i][j], SRF_360_830_5NM[i / 5 + 4][j]);
            EXPECT_EQ(SRF_360_830_1NM[i + 20][j], SRF_380_780_1NM[i][j]);
        }
    }
    // S0-S2 at 1 nm: the shipped 380-780 file and the generator's own interpolation agree.
    for (std::size_t i = 0; i < 401; ++i)
        for (std::size_t j = 1; j < 4; ++j)
            EXPECT_NEAR(DAYLIGHT_S0_S1_S2_380_780_1NM[i][j], DAYLIGHT_S0_S1_S2_360_830_1NM[i + 20][j], 1e-12);
    // F1 keeps the CIE's scale: 1.87 at 380 nm, linear between the 5 nm values.
    EXPECT_EQ(STANDARD_ILLUMINANT_F1_380_780_1NM[0][1], 1.87);
    EXPECT_NEAR(STANDARD_ILLUMINANT_F1_380_780_1NM[1][1], 1.87 + (2.36 - 1.87) / 5, 1e-12);
    // Sprague stays close to the samples' smooth curves between nodes.
    for (std::size_t i = 1; i < 400; ++i)
        for (std::size_t j = 1; j < 15; ++j) {
            const double a = SRF_380_780_1NM[i - 1][j], b = SRF_380_780_1NM[i + 1][j];
            EXPECT_NEAR(SRF_380_780_1NM[i][j], (a + b) / 2, 0.01);
        }
}

TEST(Tables, CesAndColours) {
    EXPECT_EQ(TM_30_CES_380_780_1NM[0][0], 380);
    EXPECT_EQ(TM_30_CES_380_780_1NM[400][0], 780);
    EXPECT_STREQ(CES_REF_RGB[0].name, "CES1");
    EXPECT_STREQ(CES_REF_RGB[98].name, "CES99");
    EXPECT_EQ(CES_REF_RGB[0].R, 0xF1);
    EXPECT_STREQ(TM_30_18_BIN_COLORS[0], "#A35C60");
    EXPECT_STREQ(TM_30_18_BIN_COLORS[15], "#BA7A8E");
}

// The equidistant locus points: on the Planckian locus, evenly spaced, with unit normals.
TEST(Tables, EquidistantIsothermsLieOnTheLocus) {
    const auto& t = TESSIVO_EQUIDISTANT_ISOTERMS;
    EXPECT_EQ(t.front()[0], 1000.0);
    EXPECT_NEAR(t.back()[0], 7.708, 1e-12);
    std::vector<double> gaps;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const uv_values p = planck_uv(1e6 / t[i][0]);
        EXPECT_NEAR(t[i][1], p.u, 1e-12);
        EXPECT_NEAR(t[i][2], p.v, 1e-12);
        EXPECT_NEAR(std::hypot(t[i][3], t[i][4]), 1.0, 1e-12);
        EXPECT_GT(t[i][4], 0);  // towards positive Duv
        // The same normal as the isotherm helper.
        const uv_values q = planck_isotherm_uv(1e6 / t[i][0], 0.01);
        EXPECT_NEAR(q.u, p.u + 0.01 * t[i][3], 1e-8);
        EXPECT_NEAR(q.v, p.v + 0.01 * t[i][4], 1e-8);
        if (i) gaps.push_back(std::hypot(t[i][1] - t[i - 1][1], t[i][2] - t[i - 1][2]));
    }
    const double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(gaps.size());
    EXPECT_NEAR(mean, 0.0025, 0.0001);
    for (double g : gaps) EXPECT_NEAR(g, mean, mean * 0.01);
}

TEST(Tables, KimApproximationFollowsTheLocus) {
    for (double T = 1667; T <= 25000; T *= 1.1) {
        const auto k = planck_xy_kim(T);
        ASSERT_TRUE(k);
        const xy_values e = planck_xy(T);
        EXPECT_NEAR(k->x, e.x, 2e-3) << T;
        EXPECT_NEAR(k->y, e.y, 2e-3) << T;
    }
    EXPECT_FALSE(planck_xy_kim(1600));
    EXPECT_FALSE(planck_xy_kim(26000));
}

}  // namespace
}  // namespace station::colorimetry
