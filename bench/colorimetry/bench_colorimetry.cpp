// The colour evaluation of one live-view frame: a 380-780 nm spectrum at 1 nm through the full
// colour result (XYZ, chromaticities, CCT, Duv, L*a*b*, peak, dominant wavelength, CIE 13.3 Ra and
// R1-R14) and the complete TM-30-18 evaluation.
#include <benchmark/benchmark.h>

#include <cmath>

#include "colorimetry/colorimetry.h"
#include "colorimetry/tm30.h"

namespace {

using namespace station::colorimetry;

// A phosphor-converted white LED (blue peak plus a broad phosphor band): about 4530 K, Duv
// 0.004, Ra 80. Its TM-30 reference is the blend of Planck and daylight, the costliest case, and
// it lies inside the ANSI C78.377 range, so no warning is logged.
spectrum led_spectrum() {
    spectrum s;
    for (int w = 380; w <= 780; ++w) {
        const double blue = std::exp(-0.5 * std::pow((w - 452) / 10.0, 2));
        const double phosphor = std::exp(-0.5 * std::pow((w - 575) / 65.0, 2));
        s.push_back({static_cast<double>(w), 0.002 * (blue + phosphor)});
    }
    return s;
}

// The live view's call: both evaluations, the spectrum checked once.
void full_evaluation(benchmark::State& state) {
    const spectrum s = led_spectrum();
    // Tables are built on first use; the live view pays that once.
    benchmark::DoNotOptimize(evaluate_frame(s));
    for (auto _ : state) {
        auto frame = evaluate_frame(s);
        if (!frame || !frame->tm30) state.SkipWithError("evaluation failed");
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(full_evaluation)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The same through the two separate calls.
void colour_and_tm30_separately(benchmark::State& state) {
    const spectrum s = led_spectrum();
    benchmark::DoNotOptimize(evaluate_colour(s));
    benchmark::DoNotOptimize(calculate_TM(s));
    for (auto _ : state) {
        auto colour = evaluate_colour(s);
        auto tm = calculate_TM(s);
        benchmark::DoNotOptimize(colour);
        benchmark::DoNotOptimize(tm);
    }
}
BENCHMARK(colour_and_tm30_separately)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void colour_result_only(benchmark::State& state) {
    const spectrum s = led_spectrum();
    benchmark::DoNotOptimize(evaluate_colour(s));
    for (auto _ : state) benchmark::DoNotOptimize(evaluate_colour(s));
}
BENCHMARK(colour_result_only)->Unit(benchmark::kMicrosecond);

void tm30_only(benchmark::State& state) {
    const spectrum s = led_spectrum();
    benchmark::DoNotOptimize(calculate_TM(s));
    for (auto _ : state) benchmark::DoNotOptimize(calculate_TM(s));
}
BENCHMARK(tm30_only)->Unit(benchmark::kMicrosecond);

void cct_duv(benchmark::State& state) {
    benchmark::DoNotOptimize(uv_to_CCT_Duv(0.22, 0.33));
    double u = 0.2200;
    for (auto _ : state) {
        benchmark::DoNotOptimize(uv_to_CCT_Duv(u, 0.33));
        u = u < 0.25 ? u + 1e-5 : 0.20;
    }
}
BENCHMARK(cct_duv);

}  // namespace
