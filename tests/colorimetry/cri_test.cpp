// CIE 13.3 colour rendering: the choice of reference, the sampling steps and the second call form.
#include <gtest/gtest.h>

#include <cmath>

#include "colorimetry/colorimetry.h"
#include "colorimetry/constants.h"
#include "test_data.h"

namespace station::colorimetry {
namespace {

// A source equal to its own reference renders every sample perfectly; one that differs from
// its reference does not. Planckian sources below 5000 K are their own reference, above 5000 K
// the reference is daylight and the Planckian radiator scores lower.
TEST(Cri, ReferenceIsPlanckianBelow5000KAndDaylightFrom5000K) {
    for (double T : {2000.0, 3000.0, 4900.0}) {
        auto c = SPD_to_CRI(test::planck(T), 380, 780, 1);
        ASSERT_TRUE(c.ok()) << c.err().what();
        EXPECT_NEAR(c->Ra, 100, 0.01) << T;
        for (double r : c->R) EXPECT_NEAR(r, 100, 0.02) << T;
    }
    auto hot = SPD_to_CRI(test::planck(5200), 380, 780, 1);
    ASSERT_TRUE(hot.ok());
    EXPECT_LT(hot->Ra, 99.5);
    // D65 is (nearly) the daylight illuminant of its own CCT.
    auto d65 = SPD_to_CRI(test::table_column("cie_illuminant_D65_1nm.csv", 1), 380, 780, 1);
    ASSERT_TRUE(d65.ok());
    EXPECT_NEAR(d65->Ra, 100, 0.01);
}

TEST(Cri, ScaleOfTheSpectrumDoesNotMatter) {
    const spectrum fl2 = test::linear_1nm(test::table_column("cie_FL1_FL12_5nm.csv", 2));
    auto a = SPD_to_CRI(fl2, 380, 780, 1);
    auto b = SPD_to_CRI(test::scaled(fl2, 1e-4), 380, 780, 1);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NEAR(a->Ra, b->Ra, 1e-9);
    EXPECT_NEAR(a->R[8], b->R[8], 1e-9);
}

TEST(Cri, LegalStepsAgreeAndOthersAreRefused) {
    const spectrum fl1 = test::linear_1nm(test::table_column("cie_FL1_FL12_5nm.csv", 1));
    auto one = SPD_to_CRI(fl1, 380, 780, 1);
    ASSERT_TRUE(one.ok());
    for (int step : {2, 5, 10}) {
        auto c = SPD_to_CRI(fl1, 380, 780, step);
        ASSERT_TRUE(c.ok()) << step;
        EXPECT_NEAR(c->Ra, one->Ra, step == 10 ? 1.5 : 0.3) << step;
    }
    for (int step : {0, 3, 20, 50, -5}) {
        auto c = SPD_to_CRI(fl1, 380, 780, step);
        ASSERT_FALSE(c.ok()) << step;
        EXPECT_NE(c.err().what().find("step"), std::string::npos);
    }
}

// The two-channel display's form at 5 nm with the float observer gives the first form's result.
TEST(Cri, SecondCallFormMatchesTheFirstAt5nm) {
    for (std::size_t col : {1u, 2u, 7u, 11u}) {
        const spectrum fl = test::table_column("cie_FL1_FL12_5nm.csv", col);
        auto first = SPD_to_CRI(fl, 380, 780, 5);
        auto second =
            SPD_to_CRI(fl, SRF_360_830_5NM, DAYLIGHT_S0_S1_S2_380_780_1NM, cmf_2deg_380_780_float());
        ASSERT_TRUE(first.ok() && second.ok());
        EXPECT_NEAR(second->Ra, first->Ra, 1e-4);
        for (std::size_t i = 0; i < 14; ++i) EXPECT_NEAR(second->R[i], first->R[i], 1e-3);
    }
    // The second form needs exactly the 5 nm samples of 380-780 nm.
    const spectrum one_nm = test::linear_1nm(test::table_column("cie_FL1_FL12_5nm.csv", 1));
    spectrum short5;
    for (const auto& r : one_nm)
        if (static_cast<int>(r.wavelength) % 5 == 0 && r.wavelength <= 700) short5.push_back(r);
    EXPECT_FALSE(
        SPD_to_CRI(short5, SRF_360_830_5NM, DAYLIGHT_S0_S1_S2_380_780_1NM, cmf_2deg_380_780_float()).ok());
}

TEST(Cri, NoReferenceWithoutACct) {
    // A narrow band at 525 nm lies far from the Planckian locus.
    spectrum green;
    for (int w = 380; w <= 780; ++w)
        green.push_back({static_cast<double>(w), std::exp(-0.5 * std::pow((w - 525) / 10.0, 2))});
    auto c = SPD_to_CRI(green, 380, 780, 1);
    ASSERT_FALSE(c.ok());
    auto e = evaluate_colour(green);
    ASSERT_TRUE(e.ok());
    EXPECT_FALSE(e->CCT);
    EXPECT_FALSE(e->Duv);
    EXPECT_FALSE(e->Ra);
    EXPECT_FALSE(e->R);
    ASSERT_TRUE(e->dominant);
    EXPECT_NEAR(*e->dominant, 525, 2);
}

}  // namespace
}  // namespace station::colorimetry
