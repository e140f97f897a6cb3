// TM-30-18 evaluation: a source equal to its reference, the choice and blend of the reference,
// the hue bins, the failure rules and the primitives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "colorimetry/colorimetry.h"
#include "colorimetry/constants.h"
#include "colorimetry/detail.h"
#include "colorimetry/tm30.h"
#include "test_data.h"

namespace station::colorimetry {
namespace {

TEST(Tm30, PlanckianAt3000KIsItsOwnReference) {
    auto r = calculate_TM(test::planck(3000));
    ASSERT_TRUE(r.ok()) << r.err().what();
    EXPECT_EQ(r->reference, tm30_reference::planckian);
    EXPECT_NEAR(r->CCT, 3000, 0.1);
    EXPECT_FALSE(r->CCT_approximated);
    EXPECT_EQ(r->Rf, 100);
    EXPECT_EQ(r->Rg, 100);
    for (std::size_t j = 0; j < 16; ++j) {
        EXPECT_EQ(r->Rcs_hj[j], 0.0) << j;
        EXPECT_EQ(r->Rhs_hj[j], 0.0) << j;
        EXPECT_FALSE(std::signbit(r->Rhs_hj[j])) << "shown as 0.00, not -0.00";
        EXPECT_NEAR(r->Rf_hj[j], 100, 0.01);
        EXPECT_NEAR(r->path_x_test[j], r->path_x_ref[j], 1e-5);
    }
    for (double f : r->Rf_i) EXPECT_NEAR(f, 100, 0.01);
    // Every sample has a bin and the bins hold all 99.
    EXPECT_EQ(std::accumulate(r->bin_count.begin(), r->bin_count.end(), 0), 99);
    // LER = 683 lm/W · Σ S ȳ / Σ S over 380-780 nm, whatever the scale of the spectrum.
    double sy = 0, s = 0;
    const spectrum p = test::planck(3000);
    for (std::size_t j = 0; j < 401; ++j) {
        sy += p[j].value * CMF_2DEG_380_780_1NM[j][2];
        s += p[j].value;
    }
    EXPECT_NEAR(r->LER, 683 * sy / s, 1e-9 * r->LER);
    EXPECT_NEAR(calculate_TM(test::scaled(p, 1e-3))->LER, r->LER, 1e-9 * r->LER);
}

TEST(Tm30, ReferenceChoiceFollowsTheCct) {
    struct row {
        double T;
        tm30_reference ref;
    };
    for (const row& c : {row{3990, tm30_reference::planckian}, row{4500, tm30_reference::blended},
                         row{4950, tm30_reference::blended}, row{6500, tm30_reference::daylight}}) {
        auto r = calculate_TM(test::planck(c.T));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->reference, c.ref) << c.T;
    }
    // A 4500 K radiator against the blend of Planck and daylight is no longer perfect.
    auto r = calculate_TM(test::planck(4500));
    EXPECT_LT(r->Rf_exact, 99.9);
    EXPECT_GT(r->Rf_exact, 95);
}

// The blend is continuous: at its ends it is the normalised Planckian and daylight spectrum.
TEST(Tm30, BlendedReferenceMeetsItsNeighboursAtTheBounds) {
    std::vector<double> y10;
    for (std::size_t j = 0; j < 401; ++j) y10.push_back(CMF_10DEG_380_780_1NM[j][2]);
    auto normalised = [&](const spectrum& s) {
        double k = 0;
        for (std::size_t j = 0; j < s.size(); ++j) k += s[j].value * y10[j];
        std::vector<double> v;
        for (const auto& r : s) v.push_back(r.value / k);
        return v;
    };
    auto low = TM_30_18_CalcMixedRefSPD(4000.0001, y10, 380, 780, 1);
    auto high = TM_30_18_CalcMixedRefSPD(4999.9999, y10, 380, 780, 1);
    auto mid = TM_30_18_CalcMixedRefSPD(4500, y10, 380, 780, 1);
    ASSERT_TRUE(low.ok() && high.ok() && mid.ok());
    const auto p = normalised(*planck_SPD_from_T(4000.0001));
    const auto d = normalised(*illuminant_D_from_T(4999.9999));
    const auto p45 = normalised(*planck_SPD_from_T(4500));
    const auto d45 = normalised(*illuminant_D_from_T(4500));
    for (std::size_t j = 0; j < 401; j += 20) {
        EXPECT_NEAR((*low)[j].value, p[j], 1e-6 * p[j]);
        EXPECT_NEAR((*high)[j].value, d[j], 1e-6 * d[j]);
        EXPECT_NEAR((*mid)[j].value, 0.5 * p45[j] + 0.5 * d45[j], 1e-12);
    }
    EXPECT_FALSE(TM_30_18_CalcMixedRefSPD(4500, std::vector<double>(10, 1.0), 380, 780, 1).ok());
}

// The Planckian reference's sample sums come from a fit in reciprocal temperature; it must
// reproduce the exact sums far below anything the indices show, across 1000-5000 K.
TEST(Tm30, FittedPlanckianSumsMatchTheExactOnes) {
    double worst = 0;
    for (double mired = 200; mired <= 1000; mired += 3.7) {
        std::array<double, 297> fitted, exact;
        detail::tm30_planck_samples(mired, fitted, exact);
        for (std::size_t r = 0; r < 297; ++r) worst = std::max(worst, std::fabs(fitted[r] / exact[r] - 1));
    }
    EXPECT_LT(worst, 1e-11);
}

TEST(Tm30, HueBinsUseTheLowerEdge) {
    struct row {
        double h;
        int bin;
    };
    for (const row& c : {row{0.0, 1}, row{22.4999, 1}, row{22.5, 2}, row{45.0, 3}, row{180.0, 9},
                         row{337.4999, 15}, row{337.5, 16}, row{359.9999, 16}}) {
        EXPECT_EQ(TM_30_18_hue_bin(c.h), c.bin) << c.h;
    }
}

TEST(Tm30, SamplesLandInTheBinOfTheirReferenceHue) {
    auto r = calculate_TM(test::linear_1nm(test::table_column("cie_FL1_FL12_5nm.csv", 2)));
    ASSERT_TRUE(r.ok());
    for (std::size_t i = 0; i < 99; ++i) {
        const double h = r->hue_ref[i];
        EXPECT_GE(h, (r->bin[i] - 1) * 22.5);
        EXPECT_LT(h, r->bin[i] * 22.5);
    }
}

TEST(Tm30, FailuresEndTheEvaluation) {
    spectrum zero;
    for (int w = 380; w <= 780; ++w) zero.push_back({static_cast<double>(w), 0.0});
    auto z = calculate_TM(zero);
    ASSERT_FALSE(z.ok());
    EXPECT_NE(z.err().what().find("zerodivision"), std::string::npos);
    auto steps = calculate_TM(test::planck(3000), 380, 780, 3);  // 400 / 3 is not whole
    ASSERT_FALSE(steps.ok());
    EXPECT_NE(steps.err().what().find("steps wrong"), std::string::npos);
    spectrum short_range = test::planck(3000, 400, 780);
    EXPECT_FALSE(calculate_TM(short_range).ok());
}

TEST(Tm30, CoarserGridStillEvaluates) {
    auto one = calculate_TM(test::planck(3500));
    auto five = calculate_TM(test::planck(3500), 380, 780, 5);
    ASSERT_TRUE(one.ok() && five.ok());
    EXPECT_EQ(five->spd_count, 81);
    EXPECT_EQ(five->Rf, 100);
    EXPECT_NEAR(five->CCT, one->CCT, 1.0);
}

TEST(Tm30, FarFromTheLocusUsesTheApproximateCct) {
    spectrum green;
    for (int w = 380; w <= 780; ++w)
        green.push_back({static_cast<double>(w), std::exp(-0.5 * std::pow((w - 525) / 12.0, 2))});
    auto r = calculate_TM(green);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->CCT_approximated);
    EXPECT_FALSE(r->Duv);
    EXPECT_NEAR(r->CCT, xy_to_CCT_approx(r->x, r->y, 1), 1e-9);
    EXPECT_GE(r->Rf, 0);
}

TEST(Tm30, CamOfTheWhiteIsNeutralAtJ100) {
    const auto w = TM_30_18_CalcCAM02(96.4, 100, 82.5, 96.4, 100, 82.5);
    EXPECT_NEAR(w[0], 100, 1e-9);  // J'
    // Not exactly 0: the rows of the CIECAM02 cone matrix sum to 1.00001, not 1.
    EXPECT_NEAR(w[1], 0, 0.01);
    EXPECT_NEAR(w[2], 0, 0.01);
    EXPECT_NEAR(w[4], 100, 1e-9);  // J
    // A darker grey keeps (nearly) no chroma and a lower lightness.
    const auto g = TM_30_18_CalcCAM02(96.4, 100, 82.5, 19.28, 20, 16.5);
    EXPECT_LT(g[0], 60);
    EXPECT_LT(g[3], 0.05);
    // A reddish sample has a hue near the red end of the circle.
    const auto red = TM_30_18_CalcCAM02(95.05, 100, 108.9, 41.2, 21.3, 1.9);
    EXPECT_GT(red[3], 20);
    EXPECT_TRUE(red[5] < 60 || red[5] > 330) << red[5];
}

TEST(Tm30, Primitives) {
    const std::vector<double> a{1, 2, 3}, b{4, 5, 6}, c{1, 0, 2};
    EXPECT_EQ(TM_30_18_sumproduct(a, b), 32);
    EXPECT_EQ(TM_30_18_sum3product(a, b, c), 40);
    EXPECT_EQ(TM_30_18_sumarray(a), 6);
    const std::vector<double> sx{0, 2, 2, 0}, sy{0, 0, 1, 1};
    EXPECT_EQ(TM_30_18_PolygonArea(sx, sy, 4), 2);
    std::vector<double> nx = sx;
    nx[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(TM_30_18_PolygonArea(nx, sy, 4)));
    auto ces = generate_CES_range_step(380, 780, 5);
    ASSERT_TRUE(ces.ok());
    ASSERT_EQ(ces->size(), 81u);
    EXPECT_EQ((*ces)[0][0], 380);
    EXPECT_EQ((*ces)[0][1], 0.6359);  // CES1 at 380 nm as published
    EXPECT_EQ(ces_display_colours()[0], "#f1bdcd");
}

}  // namespace
}  // namespace station::colorimetry
