// The live channel-2 loop against the simulated instrument pacing its replies like a 460800-baud
// line (46080 bytes/s), at 11 us integration with the full processing chain. Reports frames per
// second and how close that comes to what the bytes of one frame allow on such a line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/clock.h"
#include "link/memory_link.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/protocol_constants.h"
#include "spectrometer/spectrometr_new.h"

namespace {

constexpr const char* port_name = "/dev/sim-spectrometer";
constexpr double line_bytes_per_second = 46080.0;  // 460800 baud, 8N1: 10 bits a byte

// One live frame on the wire: trigger and its reply, one readiness poll and its reply, the frame
// request and the frame.
constexpr double bytes_per_frame = 2 + 7     // "M\n", "m0000\r\n"
                                   + 8 + 11  // "R010008\n", "r0200" "08" "80" "\r\n"
                                   + 8       // "Q010001\n"
                                   + station::spectrometer::frame_line_length;  // 1163

// state.range(0): 1 paces the replies like the line, 0 answers at once (what is left is the loop's
// own time per frame: the rest of its 2 ms cycle after the trigger, processing, thread hand-offs).
void BM_live_channel_2_at_11us(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    auto clock = std::make_shared<station::steady_clock>();
    station::sim::spectrometer_device_config cfg;
    cfg.clock = clock;
    cfg.fast = !paced;
    cfg.bytes_per_second = line_bytes_per_second;
    station::sim::spectrometer_device device(cfg);
    auto ends = station::make_memory_link_pair(0.5);
    station::sim::spectrometer_link_server server(device, ends.b, true);
    server.start();

    station::spectrometr_options o;
    o.clock = clock;
    o.files_folder = std::string(STATION_SOURCE_DATA) + "/files";
    o.connect_at_start = false;
    o.start_check_loop = false;
    o.list_ports = [] {
        return std::vector<station::port_info>{{port_name, 7045, 1, "TS2D140SIM00000000000000000001", ""}};
    };
    o.make_link = [&ends](const std::string&) -> std::shared_ptr<station::link> { return ends.a; };
    station::spectrometr_new driver(o);
    driver.czy_wifi_version = false;
    driver.connect();
    if (!driver.czy_connected || !driver.change_TIME_2(11)) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    driver.czy_auto_time = false;  // stay at 11 us
    driver.old_dark_method = false;

    const double seconds = 3.0;
    for (auto _ : state) {
        driver.start_measure_2_loop();
        // Warm up: the loop is running and has read a few frames.
        while (device.snapshot().triggers < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const long f0 = device.snapshot().triggers;
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const long f1 = device.snapshot().triggers;
        const auto t1 = std::chrono::steady_clock::now();
        driver.capture = false;
        driver.join_live_loop();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(dt);
        const double fps = static_cast<double>(f1 - f0) / dt;
        const double bound = line_bytes_per_second / bytes_per_frame;
        state.counters["frames_per_s"] = fps;
        state.counters["line_bound_per_s"] = bound;
        state.counters["percent_of_bound"] = 100.0 * fps / bound;
        state.counters["ms_per_frame"] = 1000.0 / fps;
    }
    server.stop();
}

BENCHMARK(BM_live_channel_2_at_11us)
    ->ArgName("paced")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
