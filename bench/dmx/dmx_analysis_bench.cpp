// The end of a moving-head measurement on a full grid: 360 planes x 901 gammas (0.1 degree), the
// four lists analysed, the short file, both 2002 files and the result CSV built and written.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "common/file_io.h"
#include "photometry/dmx_analysis.h"

namespace {

station::analysis_list full_grid(double scale) {
    station::analysis_list list;
    // Measurement order 0, 180, 1, 181, ... with every other C180 plane cut short (out of range).
    for (int pair = 0; pair < 180; ++pair) {
        for (const int c : {pair, pair + 180}) {
            station::plane_group g;
            const int n = (c >= 180 && pair % 2 == 0) ? 800 : 901;
            for (int k = 0; k < n; ++k) {
                const double gamma = k * 0.1;
                const double v = scale * 1000 * std::exp(-gamma * gamma / 200) * (1 + 0.1 * std::cos(c * 0.0174533));
                g.c.push_back(c);
                g.gamma.push_back(gamma);
                g.value.push_back(std::round(v * 10) / 10);
                g.illuminance.push_back(std::round(v / 6.25 * 10) / 10);
            }
            list.push_back(std::move(g));
        }
    }
    return list;
}

void BM_dmx_results_360x901(benchmark::State& st) {
    const auto i = full_grid(1), x = full_grid(0.001), y = full_grid(0.0011), z = full_grid(0.0009);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_dmx_results";
    std::filesystem::create_directories(dir);
    const auto header = station::ies::dmx_header_rows({"custom", "pot", "2026-01-01", "1_2_3", "Bench Head", 2.5});
    for (auto _ : st) {
        const station::dmx_results r = station::analyse_dmx_lists(i, x, y, z);
        auto short_text = station::ies::build_ies_short_dmx("custom", "pot", r.intensity);
        if (!short_text) st.SkipWithError(short_text.err().what().c_str());
        else if (!station::write_file_atomic(dir / "custom_pot.ies", *short_text)) st.SkipWithError("write");
        const auto w = station::ies::generate_ies_IESNA_2002_dmx(dir / "custom_pot__I.ies",
                                                                 dir / "custom_pot__IXYZ.ies", header, r);
        if (!w.standard || !w.colour) st.SkipWithError("2002 files");
        if (!station::write_file_atomic(dir / "custom_pot.csv",
                                        station::ies::dmx_result_csv(r)))
            st.SkipWithError("csv");
        benchmark::DoNotOptimize(r.flux);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_dmx_results_360x901)->Unit(benchmark::kMillisecond);

}  // namespace
