#include "photometry/curve_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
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

// The procedure written out directly: masks, copies and medians in each pass.
noise_floor reference_noise_floor(const std::vector<double>& y, double k_thr, double clip, int iters, double frac) {
    auto sel = [&](const std::vector<bool>& m) {
        std::vector<double> v;
        for (std::size_t i = 0; i < y.size(); ++i)
            if (m[i]) v.push_back(y[i]);
        return v;
    };
    auto sig = [](const std::vector<double>& v, double med) {
        std::vector<double> d;
        for (double x : v) d.push_back(std::abs(x - med));
        return 1.4826 * median(d) + 1e-12;
    };
    std::vector<bool> mask(y.size(), true);
    for (int it = 0; it < iters; ++it) {
        const auto v = sel(mask);
        const double m = median(v);
        const double lim = m + clip * sig(v, m);
        std::vector<bool> next(y.size());
        std::size_t c = 0;
        for (std::size_t i = 0; i < y.size(); ++i) c += (next[i] = y[i] < lim) ? 1 : 0;
        if (static_cast<double>(c) < frac * static_cast<double>(y.size())) break;
        if (next == mask) break;
        mask = next;
    }
    auto v = sel(mask);
    if (v.empty()) v = y;
    noise_floor r;
    r.noise_level = median(v);
    r.noise_sigma = sig(v, r.noise_level);
    r.threshold = r.noise_level + k_thr * r.noise_sigma;
    r.mask = mask;
    return r;
}

TEST(estimate_noise_floor, agrees_with_the_direct_procedure_on_random_spectra) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(2500.0, 4.0);
    std::uniform_int_distribution<int> coarse(0, 6);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> y(288);
        const double peak = 100.0 * (trial % 50);
        for (std::size_t i = 0; i < y.size(); ++i) {
            // Quantised counts make ties; a band of signal over part of the pixels.
            y[i] = trial % 3 == 0 ? 2500.0 + coarse(rng) : std::round(noise(rng));
            if (i > 100 && i < 100 + static_cast<std::size_t>(trial % 150))
                y[i] += peak * std::exp(-std::pow((static_cast<double>(i) - 150.0) / 30.0, 2));
        }
        if (trial % 10 == 0) y[5] = NAN;
        const double frac = trial % 4 == 0 ? 0.0 : 0.5;
        const noise_floor a = estimate_noise_floor(y, 2.0, 3.0, 5, frac);
        const noise_floor b = reference_noise_floor(y, 2.0, 3.0, 5, frac);
        ASSERT_EQ(a.mask, b.mask) << trial;
        if (std::isnan(b.noise_level)) {
            EXPECT_TRUE(std::isnan(a.noise_level)) << trial;
            continue;
        }
        EXPECT_DOUBLE_EQ(a.noise_level, b.noise_level) << trial;
        EXPECT_DOUBLE_EQ(a.noise_sigma, b.noise_sigma) << trial;
        EXPECT_DOUBLE_EQ(a.threshold, b.threshold) << trial;
    }
}

}  // namespace
}  // namespace station

namespace station {
namespace {

std::vector<double> range(double from, double to, double step) {
    std::vector<double> v;
    for (double x = from; x <= to + 1e-9; x += step) v.push_back(x);
    return v;
}

TEST(slinear_interoplation_0_90_step, extrapolates_both_ends_onto_the_step_grid) {
    // Samples 0.3 ... 89.6 of the straight line y = 2x + 1: the ends are extrapolated along it.
    std::vector<double> x, y;
    for (int i = 0; i < 30; ++i) {
        x.push_back(0.3 + i * (89.6 - 0.3) / 29);
        y.push_back(2 * x.back() + 1);
    }
    const curve c = slinear_interoplation_0_90_step(x, y, 2.5);
    ASSERT_EQ(c.x.size(), 37u);
    EXPECT_DOUBLE_EQ(c.x.front(), 0.0);
    EXPECT_DOUBLE_EQ(c.x.back(), 90.0);
    for (std::size_t k = 0; k < c.x.size(); ++k) {
        EXPECT_DOUBLE_EQ(c.x[k], 2.5 * k);
        EXPECT_NEAR(c.y[k], 2 * c.x[k] + 1, 1e-9) << c.x[k];
    }
}

TEST(slinear_interoplation_0_90_step, first_of_repeated_x_and_grid_past_the_data) {
    const std::vector<double> x{90, 0, 45, 45};
    const std::vector<double> y{9, 1, 5, 100};
    const curve c = slinear_interoplation_0_90_step(x, y, 45);
    EXPECT_EQ(c.y, (std::vector<double>{1, 5, 9}));
    // The default step reaches 90 despite 1800 * 0.05 not being exact.
    const curve fine = slinear_interoplation_0_90_step(x, y);
    ASSERT_EQ(fine.x.size(), 1801u);
    EXPECT_DOUBLE_EQ(fine.y.back(), 9);
    // A step that does not divide 90 runs past the data.
    EXPECT_THROW(slinear_interoplation_0_90_step(x, y, 7), std::domain_error);
    EXPECT_THROW(slinear_interoplation_0_90_step(std::vector<double>{1}, std::vector<double>{1}, 5),
                 std::invalid_argument);
    EXPECT_THROW(slinear_interoplation_0_90_step(x, std::vector<double>{1, 2}, 5), std::invalid_argument);
}

TEST(slinear_interoplation_0_90, grid_by_the_largest_x_and_no_extrapolation) {
    const std::vector<double> x90{0, 90}, y90{0, 90};
    const curve a = slinear_interoplation_0_90(x90, y90);
    ASSERT_EQ(a.x.size(), 1800u);
    EXPECT_DOUBLE_EQ(a.x.back(), 89.95);
    EXPECT_NEAR(a.y[1000], 50.0, 1e-12);
    const std::vector<double> x180{0, 180}, y180{0, 1};
    const curve b = slinear_interoplation_0_90(x180, y180);
    ASSERT_EQ(b.x.size(), 3600u);
    EXPECT_DOUBLE_EQ(b.x.back(), 179.95);
    const std::vector<double> late{1, 90}, v{1, 2};
    EXPECT_THROW(slinear_interoplation_0_90(late, v), std::domain_error);
}

TEST(slinear_interoplation_0_360, two_degree_grid) {
    const std::vector<double> c{0, 180, 360}, v{0, 180, 0};
    const curve r = slinear_interoplation_0_360(c, v);
    ASSERT_EQ(r.x.size(), 180u);
    EXPECT_DOUBLE_EQ(r.x.back(), 358);
    EXPECT_DOUBLE_EQ(r.y[45], 90);
    EXPECT_DOUBLE_EQ(r.y[179], 2);
    const std::vector<double> short_c{0, 350}, short_v{1, 1};
    EXPECT_THROW(slinear_interoplation_0_360(short_c, short_v), std::domain_error);
}

TEST(symetrize_x, finds_the_offset_of_a_symmetric_curve) {
    const std::vector<double> x = range(-90, 90, 1);
    std::vector<double> y;
    for (double v : x) y.push_back(std::exp(-((v - 4) / 20) * ((v - 4) / 20)));
    const symmetrized s = symetrize_x(x, y);
    EXPECT_DOUBLE_EQ(s.shift, 4);
    EXPECT_DOUBLE_EQ(s.score, 0);
    EXPECT_DOUBLE_EQ(s.samples.x.front(), -94);
    EXPECT_EQ(s.samples.y, y);
    // Unsorted input with a repeated x gives the same answer.
    std::vector<double> xr(x.rbegin(), x.rend()), yr(y.rbegin(), y.rend());
    xr.push_back(10);
    yr.push_back(-5);
    EXPECT_DOUBLE_EQ(symetrize_x(xr, yr).shift, 4);
}

TEST(symetrize_x, too_few_samples_leave_the_curve_unshifted) {
    const std::vector<double> x{3, 1, 2}, y{1, 2, 3};
    const symmetrized s = symetrize_x(x, y);
    EXPECT_EQ(s.shift, 0);
    EXPECT_TRUE(std::isinf(s.score));
    EXPECT_EQ(s.samples.x, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(s.samples.y, (std::vector<double>{2, 3, 1}));
}

TEST(split_at_zero, both_parts_share_the_zero_point) {
    const std::vector<double> x{-2, -1, 1, 2}, y{5, 4, 8, 9};
    const split_curve s = split_at_zero(x, y);
    EXPECT_EQ(s.left.x, (std::vector<double>{-2, -1, 0}));
    EXPECT_EQ(s.left.y, (std::vector<double>{5, 4, 6}));
    EXPECT_EQ(s.right.x, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(s.right.y, (std::vector<double>{6, 8, 9}));
    // Zero already present, and zero outside the data (end value).
    const std::vector<double> x0{-1, 0, 1}, y0{1, 2, 3};
    EXPECT_EQ(split_at_zero(x0, y0).left.y, (std::vector<double>{1, 2}));
    const std::vector<double> xp{1, 2}, yp{7, 8};
    const split_curve p = split_at_zero(xp, yp);
    EXPECT_EQ(p.left.x, (std::vector<double>{0}));
    EXPECT_EQ(p.left.y, (std::vector<double>{7}));
    EXPECT_EQ(p.right.y, (std::vector<double>{7, 7, 8}));
}

TEST(resample_to_given_x, outside_rules) {
    const std::vector<double> x{2, 0, 1}, y{4, 0, 1};  // unsorted on purpose
    const std::vector<double> t{-1, 0.5, 1.5, 3};
    EXPECT_EQ(resample_to_given_x(x, y, t, "linear"), (std::vector<double>{-1, 0.5, 2.5, 7}));
    EXPECT_EQ(resample_to_given_x(x, y, t, "edge"), (std::vector<double>{0, 0.5, 2.5, 4}));
    const auto n = resample_to_given_x(x, y, t, "nan");
    EXPECT_TRUE(std::isnan(n[0]));
    EXPECT_DOUBLE_EQ(n[1], 0.5);
    EXPECT_TRUE(std::isnan(n[3]));
    // Equal end x: slope 0.
    const std::vector<double> xe{0, 0, 1}, ye{3, 5, 6};
    EXPECT_DOUBLE_EQ(resample_to_given_x(xe, ye, std::vector<double>{-2}, "linear")[0], 3);
    EXPECT_THROW(resample_to_given_x(x, y, t, "cubic"), std::invalid_argument);
}

TEST(variable_scale_function, ramps_at_either_end) {
    const std::vector<double> ones(10, 1.0);
    const auto end = variable_scale_function(ones, 0.25, 0.5, "end");
    EXPECT_EQ(end, (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1, 1.0, 0.5}));
    const auto start = variable_scale_function(ones, 0.5, 0.0, "start");
    EXPECT_EQ(start, (std::vector<double>{0, 0.25, 0.5, 0.75, 1, 1, 1, 1, 1, 1}));
    // m is at least one sample and at most all of them.
    EXPECT_EQ(variable_scale_function(ones, 0.01, 0.5)[0], 0.5);
    EXPECT_EQ(variable_scale_function(std::vector<double>{2, 2}, 5, 0.0), (std::vector<double>{0, 2}));
    EXPECT_THROW(variable_scale_function(ones, 0.25, 0.5, "middle"), std::invalid_argument);
}

TEST(forward_inverse, round_trip_and_breakpoints) {
    const double top = 2000;
    EXPECT_DOUBLE_EQ(forward(10, top), 4);          // 0.5 % of the range -> 0.2 % of the axis
    EXPECT_DOUBLE_EQ(forward(top, top), top);
    EXPECT_NEAR(forward(0.005 * top + 1e-9, top), 4, 1e-6);
    for (double v = 0; v <= top; v += 7.3) EXPECT_NEAR(forward(inverse(v, top), top), v, 1e-9 * top) << v;
    for (double v = 0; v <= top; v += 7.3) EXPECT_NEAR(inverse(forward(v, top), top), v, 1e-9 * top) << v;
    const std::vector<double> vs{0, 5, 1000};
    const std::vector<double> back = inverse(forward(vs, top), top);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < vs.size(); ++i) EXPECT_NEAR(back[i], vs[i], 1e-9);
    EXPECT_THROW(forward(1, 0), std::domain_error);
}

}  // namespace
}  // namespace station
