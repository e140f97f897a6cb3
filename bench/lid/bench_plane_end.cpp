// The window-thread share of a LID plane's end: assembly of a 1200-point continuous full sweep
// (resampling, summary blocks, analysis groups), and the finish's pure parts over a whole run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "photometry/lid_analysis.h"
#include "photometry/plane_assembly.h"
#include "sequences/lid_setup.h"

namespace {

std::vector<station::plane_point> sweep(int n) {
    std::vector<station::plane_point> v;
    for (int k = 0; k < n; ++k) {
        station::plane_point p;
        p.gamma = -90.0 + 180.0 * k / (n - 1) + 0.003 * std::sin(k);  // a continuous pass jitters
        p.I = 1000 * std::cos(p.gamma * std::numbers::pi / 180) + 5;
        p.Y = p.I / 32.0;
        p.X = 0.95 * p.Y;
        p.Z = 1.05 * p.Y;
        p.x = 0.31;
        p.y = 0.33;
        p.CCT = 5000;
        v.push_back(p);
    }
    return v;
}

void BM_plane_end_1200_points(benchmark::State& state) {
    const auto pts = sweep(1200);
    for (auto _ : state) {
        station::analysis_list I, X, Y, Z;
        std::vector<station::summary_block> blocks;
        auto plane = station::assemble_plane(pts, true, false, 0, static_cast<double>(state.range(0)) / 10);
        station::append_summary_blocks(*plane, blocks);
        station::append_plane_groups(*plane, I, X, Y, Z);
        benchmark::DoNotOptimize(I.data());
    }
}
BENCHMARK(BM_plane_end_1200_points)->Arg(10)->Arg(25)->Unit(benchmark::kMicrosecond);

// State 20 without the files: the flux of 12 full sweeps at 1 degree and the summary text.
void BM_finish_analysis_and_summary(benchmark::State& state) {
    station::analysis_list I, X, Y, Z;
    station::lid_summary s;
    for (int k = 0; k < 12; ++k) {
        auto plane = station::assemble_plane(sweep(1200), true, false, 15.0 * k, 1);
        station::append_plane_groups(*plane, I, X, Y, Z);
        station::append_summary_blocks(*plane, s.blocks);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(station::analiza_wynikow(I).flux);
        benchmark::DoNotOptimize(station::build_summary_lid(s).size());
    }
}
BENCHMARK(BM_finish_analysis_and_summary)->Unit(benchmark::kMillisecond);

}  // namespace
