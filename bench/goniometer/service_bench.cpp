// Speed of the service functions' file work: copying a log folder of 30 files of 1 MB each to a
// stick folder (read, encrypt into one token per file, write whole), and loading the plan file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "goniometer/gonio_log.h"
#include "goniometer/service_plan.h"

namespace {

using namespace station;

struct folders {
    std::filesystem::path root, logs, stick;
    explicit folders(int files, std::size_t bytes) {
        root = std::filesystem::temp_directory_path() / ("bench_service_" + std::to_string(::getpid()));
        logs = root / "LOGS";
        stick = root / "stick";
        std::filesystem::create_directories(logs);
        std::filesystem::create_directories(stick);
        const std::string line = "[2026-03-10 10:00:00] Y Axis Calibration\n";
        std::string body;
        while (body.size() < bytes) body += line;
        body.resize(bytes);
        for (int i = 0; i < files; ++i) std::ofstream(logs / ("log_" + std::to_string(i) + ".txt")) << body;
    }
    ~folders() { std::filesystem::remove_all(root); }
};

void BM_copy_30_logs_of_1MB(benchmark::State& state) {
    folders f(30, 1 << 20);
    for (auto _ : state) {
        const auto r = copy_logs_to_stick(f.logs, f.stick);
        if (!r.ok) state.SkipWithError(r.message.c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * 30LL * (1 << 20));
}
BENCHMARK(BM_copy_30_logs_of_1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_plan_load_or_create(benchmark::State& state) {
    folders f(0, 0);
    ServicePlan plan(f.root / "service_plan.json");
    plan.load_or_create_file();
    for (auto _ : state) plan.load_or_create_file();
}
BENCHMARK(BM_plan_load_or_create)->Unit(benchmark::kMicrosecond);

}  // namespace
