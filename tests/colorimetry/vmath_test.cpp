// The array exp, log and power functions against the library ones over the ranges the
// evaluation uses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "colorimetry/vmath.h"

namespace station::colorimetry {
namespace {

TEST(Vmath, ExpLogAndPowerAgreeWithTheLibrary) {
    std::mt19937_64 rng(7);
    std::vector<double> x(1003), out(x.size());
    // exp over the Planck and power arguments, log over many decades.
    std::uniform_real_distribution<double> ex(-60, 60), lx(-30, 30);
    for (auto& v : x) v = ex(rng);
    detail::exp_array(x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(out[i] / std::exp(x[i]), 1.0, 1e-15) << x[i];
    for (auto& v : x) v = std::exp(lx(rng));
    x[0] = 1.0;
    x[1] = std::sqrt(2.0);
    x[2] = 1.0 - 1e-12;
    detail::log_array(x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(out[i], std::log(x[i]), 1e-15 * std::max(1.0, std::fabs(std::log(x[i])))) << x[i];
    x[3] = 0.0;
    detail::pow_array(x.data(), 0.42, out.data(), x.size());
    EXPECT_EQ(out[3], 0.0);
    for (std::size_t i = 4; i < x.size(); ++i) EXPECT_NEAR(out[i] / std::pow(x[i], 0.42), 1.0, 1e-14) << x[i];
}

}  // namespace
}  // namespace station::colorimetry
