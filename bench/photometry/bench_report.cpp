// The report viewer's calculations on a full table (C 0-360 in 5 degree steps, gamma 0-180 in
// 1 degree steps, with X, Y and Z rows): the dense grid, the plane illuminance and colour, the
// fluxes, a whole load of the street-light file, gridding of a 120 x 120 plane onto 300 x 300 and
// 15 marching-squares levels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "photometry/ies.h"
#include "photometry/contours.h"
#include "photometry/report_calc.h"
#include "photometry/scatter_grid.h"

namespace {

using namespace station::report;

lid_table full_table() {
    lid_table t;
    for (int g = 0; g <= 180; ++g) t.gamma_angles.push_back(g);
    for (int c = 0; c <= 360; c += 5) t.c_angles.push_back(c);
    for (double c : t.c_angles) {
        std::vector<double> row;
        for (double g : t.gamma_angles)
            row.push_back(1000 * std::pow(std::cos(g * 3.14159265358979 / 360), 3) * (1 + 0.2 * std::cos(c * 0.0174533)));
        t.candela.push_back(row);
        for (auto [rows, share] : {std::pair{&t.x, 0.3}, {&t.y, 0.32}, {&t.z, 0.38}}) {
            std::vector<double> r = row;
            for (double& v : r) v *= share;
            rows->push_back(r);
        }
    }
    return t;
}

void dense_grid_73x181_xyz(benchmark::State& state) {
    const lid_table t = full_table();
    for (auto _ : state) {
        auto d = dense_grid_of(t);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(dense_grid_73x181_xyz)->Unit(benchmark::kMillisecond);

void plane_E_and_colour_120x120(benchmark::State& state) {
    const dense_grid d = *dense_grid_of(full_table());
    plane_grid g = reclculate_wsp_siatki(12, 12);
    // Points out of lattice order are taken one by one.
    if (state.range(0)) std::rotate(g.points.begin(), g.points.begin() + 1, g.points.end());
    for (auto _ : state) {
        caculate_E_bezposrednie(d, 12, 12, 5, g);
        benchmark::DoNotOptimize(g.points.data());
    }
    state.SetLabel(state.range(0) ? "point by point" : "lattice");
    state.counters["points"] = static_cast<double>(g.points.size());
}
BENCHMARK(plane_E_and_colour_120x120)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void fluxes_and_field_angle(benchmark::State& state) {
    const lid_table t = full_table();
    for (auto _ : state) {
        benchmark::DoNotOptimize(flux_of(t));
        benchmark::DoNotOptimize(updat_divegence_plot(t));
    }
}
BENCHMARK(fluxes_and_field_angle)->Unit(benchmark::kMicrosecond);

void load_street_light(benchmark::State& state) {
    auto f = station::ies::read_file(std::filesystem::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies");
    if (!f) {
        state.SkipWithError("cannot read the street light file");
        return;
    }
    for (auto _ : state) {
        auto r = load_raport(*f, 4, 3, 5);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(load_street_light)->Unit(benchmark::kMillisecond);

struct plane_cloud {
    std::vector<double> x, y, z;
};

// The street light's plane at 120 x 120 points (12 x 12 m, 0.1 m step).
plane_cloud street_plane() {
    plane_cloud c;
    auto f = station::ies::read_file(std::filesystem::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies");
    if (!f) return c;
    auto r = load_raport(*f, 12, 12, 5);
    if (!r) return c;
    for (const auto& p : r->plane.points) {
        c.x.push_back(p.x);
        c.y.push_back(p.y);
        c.z.push_back(p.E);
    }
    return c;
}

void grid_14400(benchmark::State& state) {
    const plane_cloud c = street_plane();
    const auto method = state.range(0) ? grid_method::clough_tocher : grid_method::linear;
    for (auto _ : state) {
        auto g = grid_data(c.x, c.y, c.z, method);
        benchmark::DoNotOptimize(g.z.data());
    }
    state.SetLabel(state.range(0) ? "clough_tocher" : "linear");
    state.counters["points"] = static_cast<double>(c.x.size());
}
BENCHMARK(grid_14400)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 14,400 points spread uniformly over 12 x 12 m (the consecutive pairs of a 32-bit linear
// congruential generator would fall on a few parallel lines).
plane_cloud scattered_cloud() {
    plane_cloud c;
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> u(0, 12);
    for (int k = 0; k < 14400; ++k) {
        c.x.push_back(u(gen));
        c.y.push_back(u(gen));
        c.z.push_back(c.x.back() * c.y.back());
    }
    return c;
}

// Points that form no lattice take the Qhull path.
void grid_14400_scattered(benchmark::State& state) {
    plane_cloud c = scattered_cloud();
    const auto method = state.range(0) ? grid_method::clough_tocher : grid_method::linear;
    for (auto _ : state) {
        auto g = grid_data(c.x, c.y, c.z, method);
        benchmark::DoNotOptimize(g.z.data());
    }
    state.SetLabel(state.range(0) ? "clough_tocher" : "linear");
}
BENCHMARK(grid_14400_scattered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Both methods from one triangulation, as a caller that shows both would grid them.
void grid_14400_scattered_both_methods_one_triangulation(benchmark::State& state) {
    plane_cloud c = scattered_cloud();
    for (auto _ : state) {
        const triangulation t = delaunay(c.x, c.y, c.z);
        auto lin = grid_data(t, grid_method::linear);
        auto ct = grid_data(t, grid_method::clough_tocher);
        benchmark::DoNotOptimize(lin.z.data());
        benchmark::DoNotOptimize(ct.z.data());
    }
}
BENCHMARK(grid_14400_scattered_both_methods_one_triangulation)->Unit(benchmark::kMillisecond);

// The triangulation alone, on the same points.
void delaunay_14400_scattered(benchmark::State& state) {
    plane_cloud c = scattered_cloud();
    for (auto _ : state) {
        auto t = delaunay(c.x, c.y, c.z);
        benchmark::DoNotOptimize(t.tri.data());
    }
}
BENCHMARK(delaunay_14400_scattered)->Unit(benchmark::kMillisecond);

void marching_squares_15_levels_300x300(benchmark::State& state) {
    const plane_cloud c = street_plane();
    const regular_grid g = grid_data(c.x, c.y, c.z, grid_method::linear);
    const auto levels = contour_levels(g, 15);
    for (auto _ : state) {
        auto lines = contour_lines(g, levels);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(marching_squares_15_levels_300x300)->Unit(benchmark::kMillisecond);

void filled_bands_15_levels_300x300(benchmark::State& state) {
    const plane_cloud c = street_plane();
    const regular_grid g = grid_data(c.x, c.y, c.z, grid_method::clough_tocher);
    auto bounds = contour_levels(g, 14);
    double lo = INFINITY, hi = -INFINITY;
    for (double v : g.z)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    bounds.insert(bounds.begin(), lo);
    bounds.push_back(hi);
    for (auto _ : state) {
        auto bands = contour_bands(g, bounds);
        benchmark::DoNotOptimize(bands.data());
    }
}
BENCHMARK(filled_bands_15_levels_300x300)->Unit(benchmark::kMillisecond);

}  // namespace
