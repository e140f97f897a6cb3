// Reading a full IES file (C 0-360 in 5 degree steps, gamma 0-180 in 1 degree steps) and
// computing its flux.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "photometry/ies.h"
#include "photometry/ies_text.h"
#include "photometry/photometric_flux.h"

namespace {

std::string full_sphere_file() {
    std::string s = "IESNA:LM-63-2002\r\n[TEST] bench\r\n[LUMINAIRE] full sphere\r\nTILT=NONE\r\n";
    s += "1 10000 1.0 181 73 1 2 0.5 0.5 0.1\r\n1.0 1.0 100.0\r\n";
    for (int g = 0; g <= 180; ++g) s += std::to_string(g) + ".0 ";
    s += "\r\n";
    for (int c = 0; c <= 360; c += 5) s += std::to_string(c) + ".0 ";
    s += "\r\n";
    for (int c = 0; c <= 360; c += 5) {
        for (int g = 0; g <= 180; ++g) {
            const double v = 1000 * std::pow(std::cos(g * 3.14159265358979 / 360), 3) * (1 + 0.2 * std::cos(c * 0.0174533));
            s += station::ies::real_text(station::ies::round_to(v, 2)) + ' ';
        }
        s += "\r\n";
    }
    return s;
}

void parse_and_flux(benchmark::State& state) {
    const std::string text = full_sphere_file();
    for (auto _ : state) {
        auto f = station::ies::parse(text);
        if (!f) state.SkipWithError(f.err().what().c_str());
        benchmark::DoNotOptimize(station::ies::sphere_flux(*f));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_and_flux)->Unit(benchmark::kMicrosecond);

void read_file_and_flux(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "bench_photometry_full_sphere.ies";
    if (!station::write_file_atomic(path, full_sphere_file())) state.SkipWithError("cannot write the file");
    for (auto _ : state) {
        auto f = station::ies::read_file(path);
        if (!f) state.SkipWithError(f.err().what().c_str());
        benchmark::DoNotOptimize(station::ies::sphere_flux(*f));
        benchmark::DoNotOptimize(station::ies::flux_zonal(*f));
    }
    std::filesystem::remove(path);
}
BENCHMARK(read_file_and_flux)->Unit(benchmark::kMicrosecond);

}  // namespace
