// A 20 MB attachment read through the message stream in the pieces libcurl asks for.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "reports/mail.h"

namespace fs = std::filesystem;

static void BM_mail_stream_20mb(benchmark::State& state) {
    const fs::path file = fs::temp_directory_path() / "station_mail_bench.pdf";
    {
        std::ofstream f(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
        for (int i = 0; i < 20; ++i) f << block;
    }
    std::size_t total = 0;
    for (auto _ : state) {
        station::reports::mail_message m;
        m.boundary = "B";
        m.attachments.push_back({"big.pdf", "application/pdf", {}, file});
        station::reports::mime_stream s(std::move(m));
        char buf[16384];  // libcurl's upload buffer size
        total = 0;
        while (auto n = s.read(buf, sizeof buf)) total += n;
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes"] = static_cast<double>(total);
    fs::remove(file);
}
BENCHMARK(BM_mail_stream_20mb)->Unit(benchmark::kMillisecond);
