#include "photometry/curve_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace station {
namespace {

TEST(median, odd_even_and_nan) {
    EXPECT_DOUBLE_EQ(median({3, 1, 2}), 2);
    EXPECT_DOUBLE_EQ(median({4, 1, 3, 2}), 2.5);
    EXPECT_DOUBLE_EQ(median({5, NAN, 1}), 3);
    EXPECT_TRUE(std::isnan(median({})));
}

TEST(estimate_noise_floor, peaks_are_left_out_of_the_noise) {
    std::vector<double> y;
    for (int i = 0; i < 90; ++i) y.push_back(10.0 + ((i % 7) - 3) * 0.1);
    for (int i = 0; i < 10; ++i) y.push_back(1000.0);
    const noise_floor f = estimate_noise_floor(y);
    EXPECT_NEAR(f.noise_level, 10.0, 0.05);
    ASSERT_EQ(f.mask.size(), y.size());
    for (int i = 0; i < 90; ++i) EXPECT_TRUE(f.mask[i]) << i;
    for (int i = 90; i < 100; ++i) EXPECT_FALSE(f.mask[i]) << i;
    EXPECT_NEAR(f.threshold, f.noise_level + 3.0 * f.noise_sigma, 1e-12);
    EXPECT_LT(f.threshold, 20.0);
}

TEST(estimate_noise_floor, exact_median_mad_and_threshold) {
    // Noise 1..9 (median 5, MAD 2) and one peak; the spectrometer's call uses k 2.
    const std::vector<double> y{1, 2, 3, 4, 5, 6, 7, 8, 9, 500};
    const noise_floor f = estimate_noise_floor(y, 2.0, 3.0);
    EXPECT_DOUBLE_EQ(f.noise_level, 5.0);
    EXPECT_NEAR(f.noise_sigma, 1.4826 * 2.0 + 1e-12, 1e-15);
    EXPECT_NEAR(f.threshold, 5.0 + 2.0 * f.noise_sigma, 1e-12);
    EXPECT_FALSE(f.mask[9]);
}

TEST(estimate_noise_floor, minimum_fraction_keeps_the_previous_set) {
    // Half the samples at 0 and half at 100: any clip would leave under 60 %, so all stay noise.
    std::vector<double> y(10, 0.0);
    for (int i = 5; i < 10; ++i) y[i] = 100.0 + i;
    const noise_floor f = estimate_noise_floor(y, 3.0, 0.1, 5, 0.6);
    for (bool b : f.mask) EXPECT_TRUE(b);
    EXPECT_DOUBLE_EQ(f.noise_level, 52.5);  // mean of 0 and 105
}

TEST(estimate_noise_floor, flat_and_empty_input) {
    const std::vector<double> flat(8, 2.0);
    const noise_floor f = estimate_noise_floor(flat);
    EXPECT_DOUBLE_EQ(f.noise_level, 2.0);
    EXPECT_DOUBLE_EQ(f.noise_sigma, 1e-12);
    for (bool b : f.mask) EXPECT_TRUE(b);
    const noise_floor e = estimate_noise_floor(std::vector<double>{});
    EXPECT_TRUE(e.mask.empty());
}

}  // namespace
}  // namespace station
