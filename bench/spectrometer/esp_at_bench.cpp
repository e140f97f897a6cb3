// The Wi-Fi module's network list parsed, and a scan and a join against the simulated instrument
// on its pseudo-terminal in real time (the fixed pauses of the exchanges plus the module's delays).
#include <benchmark/benchmark.h>

#include <chrono>

#include "link/ports.h"
#include "sim/spectrometer_sim.h"
#include "spectrometer/esp_at.h"

namespace sp = station::spectrometer;

static void BM_cwlap_100_lines(benchmark::State& state) {
    std::string reply = "AT+CWLAP\r\n";
    for (int i = 0; i < 100; ++i)
        reply += "+CWLAP:(3,\"Network \\\"" + std::to_string(i) + "\\\"\",-" + std::to_string(40 + i % 50) +
                 ",\"02:00:5e:10:00:" + std::to_string(10 + i % 80) + "\"," + std::to_string(1 + i % 13) +
                 ",-3,0,4,4,7,1)\r\n";
    reply += "\r\nOK\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(sp::parse_cwlap_reply(reply));
}
BENCHMARK(BM_cwlap_100_lines)->Unit(benchmark::kMicrosecond);

// Seconds beyond the fixed pauses and the module's own delays.
static void BM_scan_and_join_over_pty(benchmark::State& state) {
    station::sim::spectrometer_sim_config cfg;
    cfg.device.fast = true;
    station::sim::spectrometer_sim sim(cfg);
    auto l = station::open_link(sim.start_pty());
    const auto& m = cfg.device.wifi_module;
    double scan_over = 0, join_over = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        {
            sp::pass_through p(*l);
            benchmark::DoNotOptimize(sp::wifi_list_networks(*l, 20));
        }
        const double scan = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        scan_over = scan - 3 * sp::pass_through_pause - m.scan_seconds;
        t0 = std::chrono::steady_clock::now();
        {
            sp::pass_through p(*l);
            benchmark::DoNotOptimize(sp::wifi_join(*l, "StationLab", "demo-password"));
        }
        const double join = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        join_over = join - 3 * sp::pass_through_pause - m.join_seconds - 1.0;
    }
    state.counters["scan_over_s"] = scan_over;
    state.counters["join_over_s"] = join_over;
    sim.stop();
}
BENCHMARK(BM_scan_and_join_over_pty)->Iterations(2)->Unit(benchmark::kSecond);
