// Save and load of one 500-point measurement (target: under 2 ms each), and the literal steps alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "common/literal.h"
#include "files/container.h"

namespace {

using namespace station;
namespace fs = std::filesystem;

files::measurement sample() {
    files::measurement m;
    m.info = {{"Date:", std::string("2026-06-18")}, {"Time:", std::string("9_5")},
              {"Channel:", std::string("Channel 2")}, {"Time [us]:", std::int64_t{40000}},
              {"Delete dark:", true},               {"Calibration:", true},
              {"Denoising:", false},                {"Dominant wavelenght:", std::int64_t{452}}};
    for (int i = 0; i < 500; ++i) {
        m.wavelengths.push_back(350.0 + i);
        m.values.push_back(0.0123 * std::exp(-std::pow((i - 250) / 80.0, 2)) + 1e-7 * std::sin(i));
    }
    return m;
}

fs::path bench_dir() {
    const auto d = fs::temp_directory_path() / "station_bench_files";
    fs::create_directories(d);
    return d;
}

void save_500(benchmark::State& state) {
    const auto key = fernet::generate_key();
    const auto m = sample();
    const auto path = bench_dir() / "save.sepctr";
    for (auto _ : state) {
        auto s = files::seve_file(path, key, m);
        if (!s) state.SkipWithError(s.err().message.c_str());
    }
    fs::remove(path);
}
BENCHMARK(save_500)->Unit(benchmark::kMicrosecond);

// Everything of a save but the file write (texts, tokens, database image): the format's own cost.
void save_500_without_disk(benchmark::State& state) {
    const auto key = fernet::generate_key();
    const auto m = sample();
    for (auto _ : state) {
        auto rows = files::measurement_entries(key, m.info, m.wavelengths, m.values);
        if (!rows) state.SkipWithError(rows.err().message.c_str());
        benchmark::DoNotOptimize(files::container_image(*rows));
    }
}
BENCHMARK(save_500_without_disk)->Unit(benchmark::kMicrosecond);

void load_500(benchmark::State& state) {
    const auto key = fernet::generate_key();
    const auto path = bench_dir() / "load.sepctr";
    if (!files::seve_file(path, key, sample())) state.SkipWithError("cannot write the sample");
    for (auto _ : state) {
        auto m = files::load_file(path, key);
        if (!m) state.SkipWithError(m.err().message.c_str());
        benchmark::DoNotOptimize(m);
    }
    fs::remove(path);
}
BENCHMARK(load_500)->Unit(benchmark::kMicrosecond);

void write_500_reals(benchmark::State& state) {
    const auto m = sample();
    for (auto _ : state) benchmark::DoNotOptimize(literal_real_list(m.values));
}
BENCHMARK(write_500_reals)->Unit(benchmark::kMicrosecond);

void parse_500_reals(benchmark::State& state) {
    const auto text = literal_real_list(sample().values).value();
    for (auto _ : state) benchmark::DoNotOptimize(parse_literal(text));
}
BENCHMARK(parse_500_reals)->Unit(benchmark::kMicrosecond);

}  // namespace
