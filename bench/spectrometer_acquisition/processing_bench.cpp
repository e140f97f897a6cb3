// One frame through the processing chain of a channel-2 acquisition: dark correction, isolated
// pixels, resampling onto 350..849 nm, calibration and total-variation smoothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "spectrometer/processing.h"

namespace {

namespace sp = station::spectrometer;

double responsivity(double nm) {
    const double x = (nm - 600.0) / 170.0;
    return 0.65 * (0.15 + 0.85 * std::exp(-x * x));
}

struct frame_setup {
    std::vector<double> pixels;
    std::vector<double> factors;
    std::vector<double> raw;

    frame_setup() {
        const std::vector<double> c = {338.0, 1.82, -1.0e-4, -2.0e-8, 0.0, 0.0};
        pixels = *sp::pixel_wavelengths(c);
        factors.resize(500);
        for (std::size_t i = 0; i < 500; ++i)
            factors[i] = 1.0 / (responsivity(350.0 + static_cast<double>(i)) * 40000.0);
        // A white LED at 20000 us: blue peak, phosphor hump, dark level and noise of 4 counts.
        std::mt19937 rng(5);
        std::normal_distribution<double> noise(0.0, 4.0);
        raw.resize(288);
        for (std::size_t p = 0; p < 288; ++p) {
            const double nm = pixels[p];
            const double e =
                1.2 * std::exp(-std::pow((nm - 450) / 12, 2)) + 0.8 * std::exp(-std::pow((nm - 570) / 60, 2));
            raw[p] = std::clamp(std::round(e * responsivity(nm) * 20000 + 0.0015 * 20000 + 2500 + noise(rng)),
                                0.0, 65535.0);
        }
    }

    sp::chain_settings settings(sp::dark_model dark) const {
        sp::chain_settings s;
        s.dark = dark;
        s.dark_t_us = 20000;
        s.dark_a = 0.0015;
        s.dark_b = 2500;
        s.isolated_pixels = true;
        s.pixel_nm = pixels;
        s.calibrate = true;
        s.factors = factors;
        s.t_cal = 40000;
        s.t_us = 20000;
        s.smooth = true;
        return s;
    }
};

void chain(benchmark::State& state, sp::dark_model dark) {
    const frame_setup f;
    const auto s = f.settings(dark);
    for (auto _ : state) {
        auto r = sp::process_frame(f.raw, s);
        benchmark::DoNotOptimize(r);
    }
}

void BM_chain_linear_dark(benchmark::State& state) {
    chain(state, sp::dark_model::linear);
}
void BM_chain_noise_floor_dark(benchmark::State& state) {
    chain(state, sp::dark_model::noise_floor);
}

// Ten full iterations (the stopping rule does not fire on this input).
void BM_smoothing_only(benchmark::State& state) {
    std::vector<double> v(500);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::sin(static_cast<double>(i) / 30.0) + 0.01 * static_cast<double>(i % 7);
    for (auto _ : state) benchmark::DoNotOptimize(sp::denoise_tv_chambolle(v));
}

// The steps one by one, to see where the time goes.
void BM_step_linear_dark(benchmark::State& state) {
    const frame_setup f;
    for (auto _ : state) benchmark::DoNotOptimize(sp::linear_dark_correction(f.raw, 20000, 0.0015, 2500));
}
void BM_step_noise_floor_dark(benchmark::State& state) {
    const frame_setup f;
    for (auto _ : state) benchmark::DoNotOptimize(sp::noise_floor_dark_correction(f.raw));
}
void BM_step_isolated_pixels(benchmark::State& state) {
    const frame_setup f;
    const auto d = sp::linear_dark_correction(f.raw, 20000, 0.0015, 2500);
    for (auto _ : state) benchmark::DoNotOptimize(sp::remove_isolated_pixels(d));
}
void BM_step_resample(benchmark::State& state) {
    const frame_setup f;
    for (auto _ : state) benchmark::DoNotOptimize(sp::resample_to_grid(f.pixels, f.raw));
}
void BM_step_calibrate(benchmark::State& state) {
    const frame_setup f;
    const auto g = *sp::resample_to_grid(f.pixels, f.raw);
    for (auto _ : state) benchmark::DoNotOptimize(sp::calibrate(g, f.factors, 40000, 20000));
}
void BM_step_smooth_spectrum(benchmark::State& state) {
    const frame_setup f;
    const auto s = f.settings(sp::dark_model::linear);
    auto c = s;
    c.smooth = false;
    const auto spectrum = *sp::process_frame(f.raw, c);
    for (auto _ : state) benchmark::DoNotOptimize(sp::denoise_tv_chambolle(spectrum));
}

BENCHMARK(BM_step_linear_dark);
BENCHMARK(BM_step_noise_floor_dark);
BENCHMARK(BM_step_isolated_pixels);
BENCHMARK(BM_step_resample);
BENCHMARK(BM_step_calibrate);
BENCHMARK(BM_step_smooth_spectrum);
BENCHMARK(BM_chain_linear_dark);
BENCHMARK(BM_chain_noise_floor_dark);
BENCHMARK(BM_smoothing_only);

}  // namespace
