// EULUMDAT: reading a 36 C x 91 gamma file (Isym 0) with its flux, and converting the largest IES
// test file to EULUMDAT and back.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "photometry/distribution_convert.h"
#include "photometry/ies.h"
#include "photometry/ldt_file.h"
#include "photometry/ldt_text.h"

namespace {

std::string ldt_36_by_91() {
    std::string s = "bench\r\n1\r\n0\r\n36\r\n10\r\n91\r\n2\r\nR1\r\nbench luminaire\r\nB-1\r\nbench\r\n2026-01-01\r\n";
    for (int i = 0; i < 9; ++i) s += "100\r\n";
    s += "60\r\n90\r\n1\r\n0\r\n1\r\n1\r\nLED\r\n5000\r\n4000 K\r\n1B\r\n40\r\n";
    for (int i = 0; i < 10; ++i) s += "0.5\r\n";
    for (int c = 0; c < 360; c += 10) s += std::to_string(c) + "\r\n";
    for (int g = 0; g <= 180; g += 2) s += std::to_string(g) + "\r\n";
    for (int c = 0; c < 360; c += 10)
        for (int g = 0; g <= 180; g += 2) {
            const double v = 300 * std::pow(std::cos(g * 3.14159265358979 / 360), 3) * (1 + 0.2 * std::cos(c * 0.0174533));
            s += station::ldt::number_text(v) + "\r\n";
        }
    return s;
}

void ldt_parse_and_flux_36x91(benchmark::State& state) {
    const std::string text = ldt_36_by_91();
    for (auto _ : state) {
        auto f = station::ldt::parse(text);
        if (!f) state.SkipWithError(f.err().what().c_str());
        benchmark::DoNotOptimize(station::photometry::flux(*f));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ldt_parse_and_flux_36x91)->Unit(benchmark::kMicrosecond);

std::string largest_ies_file() {
    std::filesystem::path best;
    std::uintmax_t size = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::string(STATION_TEST_DATA) + "/photometry"))
        if (e.path().extension() == ".ies" && e.file_size() > size) {
            best = e.path();
            size = e.file_size();
        }
    return *station::read_file(best, station::ies::max_file_bytes);
}

void convert_largest_ies_to_ldt(benchmark::State& state) {
    const std::string text = largest_ies_file();
    for (auto _ : state) {
        auto c = station::photometry::convert_bytes(text, false, true, "bench");
        if (!c) state.SkipWithError(c.err().what().c_str());
        benchmark::DoNotOptimize(c->text.data());
    }
}
BENCHMARK(convert_largest_ies_to_ldt)->Unit(benchmark::kMicrosecond);

void convert_largest_ldt_to_ies(benchmark::State& state) {
    const auto ldt = station::photometry::convert_bytes(largest_ies_file(), false, true, "bench");
    if (!ldt) {
        state.SkipWithError(ldt.err().what().c_str());
        return;
    }
    for (auto _ : state) {
        auto c = station::photometry::convert_bytes(ldt->text, true, false);
        if (!c) state.SkipWithError(c.err().what().c_str());
        benchmark::DoNotOptimize(c->text.data());
    }
}
BENCHMARK(convert_largest_ldt_to_ies)->Unit(benchmark::kMicrosecond);

// The same through the files, as `station-cli convert` does.
void convert_largest_file_on_disk(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto in = dir / "bench_photometry_largest.ies";
    const auto out = dir / "bench_photometry_largest.ldt";
    if (!station::write_file_atomic(in, largest_ies_file())) state.SkipWithError("cannot write the file");
    for (auto _ : state) {
        auto c = station::photometry::convert_file(in, out);
        if (!c) state.SkipWithError(c.err().what().c_str());
    }
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}
BENCHMARK(convert_largest_file_on_disk)->Unit(benchmark::kMicrosecond);

}  // namespace
