// The processing chain against hand-computed values and a plain re-implementation of the
// smoothing formula.
#include "spectrometer/processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <string>

#include "photometry/curve_tools.h"

namespace station::spectrometer {
namespace {

using vec = std::vector<double>;

TEST(PixelTables, GridAndPolynomial) {
    const vec g = wavelength_grid();
    ASSERT_EQ(g.size(), 500u);
    EXPECT_EQ(g.front(), 350.0);
    EXPECT_EQ(g[123], 473.0);
    EXPECT_EQ(g.back(), 849.0);

    // The demo instrument's channel 2: lambda(1) = 339.82 nm, lambda(288) = 853.388... nm.
    const vec c2 = {338.0, 1.82, -1.0e-4, -2.0e-8, 0.0, 0.0};
    auto t = pixel_wavelengths(c2);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->size(), 288u);
    EXPECT_NEAR(t->front(), 338.0 + 1.82 - 1e-4 - 2e-8, 1e-12);
    EXPECT_NEAR(t->back(), 338.0 + 1.82 * 288 - 1e-4 * 288 * 288 - 2e-8 * 288.0 * 288 * 288, 1e-9);
    EXPECT_NEAR((*t)[99], 338.0 + 182.0 - 1.0 - 0.02, 1e-9);  // p = 100

    // E and F terms, and the shift.
    const vec c = {1.0, 0.0, 0.0, 0.0, 1e-8, 1e-10};
    auto s = pixel_wavelengths(c, 0.5);
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR((*s)[9], 1.0 + 1e-8 * 1e4 + 1e-10 * 1e5 - 0.5, 1e-12);  // p = 10

    EXPECT_FALSE(pixel_wavelengths(vec{1, 2, 3, 4, 5}).has_value());
    EXPECT_FALSE(pixel_wavelengths(vec{1, 2, 3, 4, 5, 6, 7}).has_value());
    EXPECT_FALSE(pixel_wavelengths(vec{}).has_value());
}

TEST(PixelTables, Defaults) {
    const vec d1 = default_pixel_wavelengths_1();
    const vec d2 = default_pixel_wavelengths_2();
    ASSERT_EQ(d1.size(), 288u);
    ASSERT_EQ(d2.size(), 288u);
    EXPECT_EQ(d1.front(), 300.0);
    EXPECT_EQ(d2.front(), 350.0);
    EXPECT_NEAR(d2[144], 350.0 + 500.0 / 288 * 144, 1e-12);
    EXPECT_NEAR(d2.back(), 350.0 + 500.0 / 288 * 287, 1e-12);
}

TEST(DarkCorrection, LinearModelWithAndWithoutFactor) {
    // t = 40000 us, a = 0.0015, b = 2500: 2560 counts, 2662.4 with the factor 1.04.
    const vec raw = {3000, 2000, 5000, 2662.4, 2600};
    EXPECT_DOUBLE_EQ(linear_dark_level(40000, 0.0015, 2500), 2662.4);
    const vec with = linear_dark_correction(raw, 40000, 0.0015, 2500);
    ASSERT_EQ(with.size(), raw.size());
    EXPECT_NEAR(with[0], 337.6, 1e-9);
    EXPECT_EQ(with[1], 0.0);  // below the dark level
    EXPECT_NEAR(with[2], 2337.6, 1e-9);
    EXPECT_EQ(with[3], 0.0);
    EXPECT_EQ(with[4], 0.0);
    const vec without = linear_dark_correction(raw, 40000, 0.0015, 2500, 1.0);
    EXPECT_NEAR(without[0], 440.0, 1e-9);
    EXPECT_EQ(without[1], 0.0);
    EXPECT_NEAR(without[4], 40.0, 1e-9);
}

TEST(DarkCorrection, NoiseFloorFromTheFrame) {
    // 268 noise pixels at 1000, 1002, 1004 and a 20-pixel peak at 30000: the noise set settles on
    // the noise pixels and its median is 1002.
    vec raw(288);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = 1000.0 + 2.0 * static_cast<double>(i % 3);
    for (std::size_t i = 100; i < 120; ++i) raw[i] = 30000.0;
    EXPECT_DOUBLE_EQ(noise_floor_dark_level(raw), 1002.0);
    // It is the photometry estimate with k threshold 2 and clip k 3.
    EXPECT_DOUBLE_EQ(noise_floor_dark_level(raw), estimate_noise_floor(raw, 2.0, 3.0).noise_level);

    const vec out = noise_floor_dark_correction(raw);
    ASSERT_EQ(out.size(), 288u);
    EXPECT_EQ(out[0], 0.0);  // 1000 - 1002 clipped
    EXPECT_EQ(out[1], 0.0);  // 1002
    EXPECT_EQ(out[2], 2.0);  // 1004
    EXPECT_EQ(out[110], 28998.0);

    EXPECT_TRUE(noise_floor_dark_correction(vec{}).empty());
}

TEST(IsolatedPixels, NeighboursAreJudgedBeforeTheStep) {
    struct c {
        vec in, out;
    };
    const c cases[] = {
        {{0, 5, 0}, {0, 0, 0}},              // a lone pixel between zeros
        {{0, 5, 6, 7}, {0, 0, 6, 7}},        // 6 keeps its value: 5 was not 0 before the step
        {{0, 1, 2, 3, 0}, {0, 0, 2, 0, 0}},  // both edges of a peak go
        {{4, 0}, {0, 0}},                    // first pixel: right neighbour only
        {{4, 5, 0}, {4, 0, 0}},
        {{0, 4, 5}, {0, 0, 5}},  // last pixel: left neighbour only
        {{3, 4, 5}, {3, 4, 5}},
        {{7}, {7}},
        {{}, {}},
    };
    for (const auto& k : cases) EXPECT_EQ(remove_isolated_pixels(k.in), k.out);
}

TEST(Resampling, LinearInterpolationOntoTheGrid) {
    vec x(288), y(288);
    for (std::size_t i = 0; i < 288; ++i) {
        x[i] = 340.0 + 1.9 * static_cast<double>(i);
        y[i] = 3.0 * x[i] - 100.0;  // linear: interpolation is exact
    }
    auto r = resample_to_grid(x, y);
    ASSERT_TRUE(r.ok()) << r.err().what();
    ASSERT_EQ(r->size(), 500u);
    for (std::size_t k = 0; k < 500; ++k) EXPECT_NEAR((*r)[k], 3.0 * (350.0 + k) - 100.0, 1e-9);

    // Between two pixels by hand: (349.5, 10) and (350.5, 30) give 20 at 350.
    vec x2 = {349.5, 350.5, 900.0};
    vec y2 = {10.0, 30.0, 580.0};
    auto r2 = resample_to_grid(x2, y2);
    ASSERT_TRUE(r2.ok());
    EXPECT_NEAR((*r2)[0], 20.0, 1e-12);
    EXPECT_NEAR((*r2)[1], 30.0 + (580.0 - 30.0) * (351.0 - 350.5) / (900.0 - 350.5), 1e-12);
    // Table ending exactly on the grid ends.
    auto r3 = resample_to_grid(vec{350.0, 849.0}, vec{1.0, 500.0});
    ASSERT_TRUE(r3.ok());
    EXPECT_NEAR((*r3)[0], 1.0, 1e-12);
    EXPECT_NEAR((*r3)[499], 500.0, 1e-12);
}

TEST(Resampling, TablesThatDoNotCoverTheGridFail) {
    const vec y(288, 1.0);
    vec high(288);
    for (std::size_t i = 0; i < 288; ++i) high[i] = 350.5 + 2.0 * static_cast<double>(i);
    EXPECT_FALSE(resample_to_grid(high, y).ok());
    vec low(288);
    for (std::size_t i = 0; i < 288; ++i) low[i] = 300.0 + 1.5 * static_cast<double>(i);  // ends at 730.5
    EXPECT_FALSE(resample_to_grid(low, y).ok());
    // The default channel-2 table ends at 848.26 nm.
    auto d = resample_to_grid(default_pixel_wavelengths_2(), y);
    ASSERT_FALSE(d.ok());
    EXPECT_NE(d.err().message.find("350..849"), std::string::npos);

    vec bad = high;
    for (std::size_t i = 0; i < 288; ++i) bad[i] = 340.0 + 2.0 * static_cast<double>(i);
    bad[50] = bad[48];  // turns back
    EXPECT_FALSE(resample_to_grid(bad, y).ok());
    EXPECT_FALSE(resample_to_grid(vec{340.0, 900.0}, vec{1.0}).ok());
    bad[50] = std::nan("");
    EXPECT_FALSE(resample_to_grid(bad, y).ok());
}

TEST(Calibration, FactorTimesTimeRatio) {
    vec v(500, 2.0), f(500, 0.5);
    v[10] = 8.0;
    f[10] = 0.25;
    auto r = calibrate(v, f, 40000, 20000);
    ASSERT_TRUE(r.ok());
    EXPECT_DOUBLE_EQ((*r)[0], 2.0);   // 2 * 0.5 * 40000 / 20000
    EXPECT_DOUBLE_EQ((*r)[10], 4.0);  // 8 * 0.25 * 2
    EXPECT_FALSE(calibrate(v, vec(499, 1.0), 40000, 20000).ok());
    EXPECT_FALSE(calibrate(v, f, 0, 20000).ok());
    EXPECT_FALSE(calibrate(v, f, 40000, 0).ok());
    EXPECT_FALSE(calibrate(vec(288, 1.0), f, 40000, 20000).ok());
}

// The smoothing formula written out with whole-array steps, as one would from its description.
struct reference_tv {
    vec u;
    int iterations = 0;
};

vec roll(const vec& a, int shift) {  // out[i] = a[i - shift], circular
    const int n = static_cast<int>(a.size());
    vec out(a.size());
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(((i - shift) % n + n) % n)];
    return out;
}

reference_tv reference_chambolle(const vec& f, double weight, double tau, int max_it, double eps) {
    const std::size_t n = f.size();
    vec u(n, 0.0), p(n, 0.0);
    double e0 = 0, e_prev = 0;
    int it = 0;
    for (; it < max_it; ++it) {
        const vec u_old = u;
        const vec next = roll(u, -1);
        vec g(n), pp(n), prev_p, div(n);
        for (std::size_t i = 0; i < n; ++i) g[i] = next[i] - u[i];
        for (std::size_t i = 0; i < n; ++i) pp[i] = p[i] + (tau / weight) * g[i];
        for (std::size_t i = 0; i < n; ++i) p[i] = pp[i] / std::max(1.0, std::abs(pp[i]));
        prev_p = roll(p, 1);
        for (std::size_t i = 0; i < n; ++i) div[i] = p[i] - prev_p[i];
        double s = 0;
        for (std::size_t i = 0; i < n; ++i) {
            u[i] = f[i] + weight * div[i];
            s += (u[i] - u_old[i]) * (u[i] - u_old[i]);
        }
        const double e = std::sqrt(s) / std::sqrt(static_cast<double>(n));
        if (it == 0) {
            e0 = e;
        } else if (std::abs(e_prev - e) < eps * e0) {
            ++it;
            break;
        }
        e_prev = e;
    }
    return {u, it};
}

TEST(Smoothing, TwoIterationsByHand) {
    // it 1: u = f. it 2: g = (100, -100, 0), p = (0.25, -0.25, 0), div = (0.25, -0.5, 0.25).
    const vec u = denoise_tv_chambolle(vec{0, 100, 0}, 50, 0.125, 2);
    ASSERT_EQ(u.size(), 3u);
    EXPECT_NEAR(u[0], 12.5, 1e-12);
    EXPECT_NEAR(u[1], 75.0, 1e-12);
    EXPECT_NEAR(u[2], 12.5, 1e-12);
    // One iteration returns the input; a constant never moves.
    EXPECT_EQ(denoise_tv_chambolle(vec{1, 7, 3}, 50, 0.125, 1), (vec{1, 7, 3}));
    EXPECT_EQ(denoise_tv_chambolle(vec(10, 4.5)), vec(10, 4.5));
    EXPECT_TRUE(denoise_tv_chambolle(vec{}).empty());
}

TEST(Smoothing, MatchesTheReferenceOnStepsAndNoise) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    struct c {
        std::string name;
        vec f;
    };
    std::vector<c> cases;
    {
        vec step(500);  // a step of counts with noise: the dual variable saturates at |p| = 1
        for (std::size_t i = 0; i < step.size(); ++i)
            step[i] = (i < 250 ? 1000.0 : 40000.0) + 30.0 * noise(rng);
        cases.push_back({"noisy step", step});
    }
    {
        vec small(500);  // calibrated-size values: the smoothing stays linear
        for (std::size_t i = 0; i < small.size(); ++i)
            small[i] =
                0.01 * std::exp(-std::pow((static_cast<double>(i) - 250.0) / 60.0, 2)) + 1e-4 * noise(rng);
        cases.push_back({"small spectrum", small});
    }
    {
        vec zero_mean(288);  // no offset: the stopping rule does not fire within 10 iterations
        for (std::size_t i = 0; i < zero_mean.size(); ++i) zero_mean[i] = noise(rng);
        cases.push_back({"noise", zero_mean});
    }
    {
        vec alternating(288);  // saturates the dual variable at once and then stands still
        for (std::size_t i = 0; i < alternating.size(); ++i)
            alternating[i] = (i % 2 ? 200.0 : -200.0) + noise(rng);
        cases.push_back({"alternating", alternating});
    }
    bool stopped_early = false, ran_full = false;
    for (const auto& k : cases) {
        const auto ref = reference_chambolle(k.f, 50, 0.125, 10, 0.001);
        const vec u = denoise_tv_chambolle(k.f);
        ASSERT_EQ(u.size(), k.f.size()) << k.name;
        double scale = 0;
        for (double v : k.f) scale = std::max(scale, std::abs(v));
        for (std::size_t i = 0; i < u.size(); ++i)
            ASSERT_NEAR(u[i], ref.u[i], 1e-12 * scale) << k.name << " at " << i;
        stopped_early = stopped_early || ref.iterations < 10;
        ran_full = ran_full || ref.iterations == 10;
        // The sum is kept (the divergence sums to zero).
        double sf = 0, su = 0;
        for (std::size_t i = 0; i < u.size(); ++i) sf += k.f[i], su += u[i];
        EXPECT_NEAR(su, sf, 1e-9 * scale * static_cast<double>(u.size())) << k.name;
    }
    EXPECT_TRUE(stopped_early);  // the cases exercise the stopping rule ...
    EXPECT_TRUE(ran_full);       // ... and the iteration limit
}

TEST(Smoothing, FlattensNoiseOnAStep) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 20.0);
    vec f(500);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = (i < 250 ? 1000.0 : 5000.0) + noise(rng);
    const vec u = denoise_tv_chambolle(f);
    auto roughness = [](const vec& v, std::size_t a, std::size_t b) {
        double s = 0;
        for (std::size_t i = a + 1; i < b; ++i) s += std::abs(v[i] - v[i - 1]);
        return s;
    };
    EXPECT_LT(roughness(u, 10, 240), 0.7 * roughness(f, 10, 240));
    EXPECT_GT(u[260] - u[240], 3000.0);  // the edge stays
}

TEST(Averaging, PerPixelMean) {
    EXPECT_EQ(mean_of_frames({{1, 2, 3}, {3, 6, 9}}), (vec{2, 4, 6}));
    EXPECT_EQ(mean_of_frames({{5, 7}}), (vec{5, 7}));
    EXPECT_THROW(mean_of_frames({}), std::invalid_argument);
    EXPECT_THROW(mean_of_frames({{1, 2}, {1}}), std::invalid_argument);
    EXPECT_EQ(frame_maximum(vec{3, 65535, 7}), 65535.0);
    EXPECT_EQ(frame_maximum(vec{}), 0.0);
}

TEST(Chain, StepsInOrder) {
    // Pixel table 349.5 + 2 i, raw = 3000 except a lone bright pixel between two dark ones.
    vec x(288), raw(288, 3000.0);
    for (std::size_t i = 0; i < 288; ++i) x[i] = 349.5 + 2.0 * static_cast<double>(i);
    raw[10] = 100.0;   // below the dark level
    raw[11] = 9000.0;  // lone between zeros after the dark step
    raw[12] = 100.0;
    const vec factors(500, 0.001);
    chain_settings s;
    s.dark = dark_model::linear;
    s.dark_t_us = 20000;
    s.dark_a = 0.0015;
    s.dark_b = 2500;  // dark (30 + 2500) * 1.04 = 2631.2
    s.isolated_pixels = true;
    s.pixel_nm = x;
    s.calibrate = true;
    s.factors = factors;
    s.t_cal = 40000;
    s.t_us = 20000;
    auto r = process_frame(raw, s);
    ASSERT_TRUE(r.ok()) << r.err().what();
    ASSERT_EQ(r->size(), 500u);
    const double plateau = (3000.0 - 2631.2) * 0.001 * 2.0;
    EXPECT_NEAR((*r)[0], plateau, 1e-12);  // 350 nm between pixels 0 and 1
    EXPECT_NEAR((*r)[300], plateau, 1e-12);
    // Pixels 9..13 (367.5..375.5 nm) became 0: 9 and 13 border the dark pixels, 11 is isolated.
    EXPECT_NEAR((*r)[371 - 350], 0.0, 1e-12);
    EXPECT_NEAR((*r)[367 - 350], 0.25 * plateau, 1e-12);  // between 365.5 (plateau) and 367.5 (0)

    // Without isolated-pixel removal the bright pixel survives.
    s.isolated_pixels = false;
    auto keep = process_frame(raw, s);
    ASSERT_TRUE(keep.ok());
    EXPECT_GT((*keep)[371 - 350], 1.0);

    // All processing off still gives the 500-point grid.
    chain_settings off;
    off.pixel_nm = x;
    auto plain = process_frame(raw, off);
    ASSERT_TRUE(plain.ok());
    ASSERT_EQ(plain->size(), 500u);
    EXPECT_NEAR((*plain)[0], 3000.0, 1e-12);

    // Smoothing after calibration, or on the raw frame before the dark step.
    s.smooth = true;
    auto sm = process_frame(raw, s);
    ASSERT_TRUE(sm.ok());
    s.smooth = false;
    EXPECT_EQ(*sm, denoise_tv_chambolle(*process_frame(raw, s)));
    s.smooth = true;
    s.smooth_raw_first = true;
    s.isolated_pixels = false;
    auto first = process_frame(raw, s);
    ASSERT_TRUE(first.ok());
    const vec smoothed_raw = denoise_tv_chambolle(raw);
    const vec dark = linear_dark_correction(smoothed_raw, 20000, 0.0015, 2500);
    EXPECT_EQ(*first, *calibrate(*resample_to_grid(x, dark), factors, 40000, 20000));

    // Failing steps.
    EXPECT_FALSE(process_frame(vec{}, s).ok());
    s.factors = std::span<const double>(factors.data(), 10);
    EXPECT_FALSE(process_frame(raw, s).ok());
    const vec short_table = default_pixel_wavelengths_2();
    off.pixel_nm = short_table;
    EXPECT_FALSE(process_frame(raw, off).ok());
}

TEST(LiveAverage, MeanOfTheLastN) {
    std::deque<vec> h;
    EXPECT_EQ(update_live_average(h, 3, vec{3, 30}), (vec{3, 30}));
    EXPECT_EQ(update_live_average(h, 3, vec{6, 60}), (vec{4.5, 45}));
    EXPECT_EQ(update_live_average(h, 3, vec{9, 90}), (vec{6, 60}));
    EXPECT_EQ(update_live_average(h, 3, vec{12, 120}), (vec{9, 90}));  // (6 + 9 + 12) / 3
    EXPECT_EQ(h.size(), 3u);
    // Trimmed: the minimum and maximum of each wavelength are dropped.
    EXPECT_EQ(update_live_average(h, 3, vec{100, 0}, true),
              (vec{12, 90}));  // {9,12,100} -> 12; {0,90,120} -> 90
    // n <= 1 passes through and forgets.
    EXPECT_EQ(update_live_average(h, 1, vec{1, 2}), (vec{1, 2}));
    EXPECT_TRUE(h.empty());
    // Trimmed with two entries is the mean.
    update_live_average(h, 5, vec{2});
    EXPECT_EQ(update_live_average(h, 5, vec{4}, true), (vec{3}));
    // A spectrum of another length starts a new history.
    EXPECT_EQ(update_live_average(h, 5, vec{1, 1, 1}), (vec{1, 1, 1}));
    EXPECT_EQ(h.size(), 1u);
}

TEST(LiveAverage, CountConversion) {
    struct c {
        double in;
        int out;
    };
    for (auto k :
         {c{3, 3}, c{3.9, 3}, c{1, 1}, c{0, 1}, c{-4, 1}, c{0.5, 1}, c{std::nan(""), 1}, c{INFINITY, 1}})
        EXPECT_EQ(live_average_count(k.in), k.out) << k.in;
    struct t {
        const char* in;
        int out;
    };
    for (auto k : {t{"5", 5}, t{" 7 ", 7}, t{"+2", 2}, t{"0", 1}, t{"-3", 1}, t{"abc", 1}, t{"2.5", 1},
                   t{"", 1}, t{"4x", 1}, t{"99999999999999", 2147483647}})
        EXPECT_EQ(live_average_count(std::string_view(k.in)), k.out) << k.in;
}

}  // namespace
}  // namespace station::spectrometer
