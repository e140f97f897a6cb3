// Speed of the driver's exchanges against the simulated instrument:
//  - one 501-value calibration record written byte by byte (2004 "H" exchanges) to the unpaced
//    simulator over the in-memory link and over a pseudo-terminal;
//  - the live channel-2 loop's frame rate against the simulator paced like a 460800-baud line,
//    compared with the rate the bytes exchanged per frame allow at that speed;
//  - matching one reply line to its command.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>
#include <thread>

#include "link/serial_link.h"
#include "sim/spectrometer_sim.h"
#include "spectrometer/processing.h"
#include "spectrometer/protocol.h"
#include "spectrometer/spectrometr_new.h"
#include "support/counting_link.h"

namespace {

using namespace station;

std::unique_ptr<spectrometr_new> driver_on(std::shared_ptr<station::link> l) {
    spectrometr_options o;
    o.load_calibration = false;
    o.connect_at_start = false;
    o.start_check_loop = false;
    o.list_ports = [] { return std::vector<port_info>{}; };
    auto d = std::make_unique<spectrometr_new>(o);
    d->set_ser(std::move(l));
    d->czy_connected = true;
    return d;
}

std::vector<double> factors() {
    std::vector<double> f(500);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = 1e-4 * (1.0 + 0.3 * std::sin(0.01 * static_cast<double>(i)));
    return f;
}

sim::spectrometer_sim_config unpaced() {
    sim::spectrometer_sim_config c;
    c.device.fast = true;
    return c;
}

void BM_calibration_record_write_memory_link(benchmark::State& state) {
    sim::spectrometer_sim sim(unpaced());
    auto d = driver_on(sim.open_memory_link(0.5));
    const auto f = factors();
    for (auto _ : state) d->zapis_wsp_wzorcowanie_2_do_eproom_dane(40000.0, f);
    state.counters["exchanges"] = 2004;
    state.counters["exchanges_per_s"] = benchmark::Counter(2004.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_calibration_record_write_memory_link)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_calibration_record_write_pty(benchmark::State& state) {
    sim::spectrometer_sim sim(unpaced());
    auto port = std::make_shared<serial_link>(sim.start_pty());
    port->open();
    auto d = driver_on(port);
    const auto f = factors();
    for (auto _ : state) d->zapis_wsp_wzorcowanie_2_do_eproom_dane(40000.0, f);
    state.counters["exchanges"] = 2004;
    state.counters["exchanges_per_s"] = benchmark::Counter(2004.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_calibration_record_write_pty)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the live loop for a few seconds per iteration and reports frames per second next to the
// bound the line speed sets: bytes exchanged per frame / (460800 / 10) bytes per second, plus the
// wait of 1.2 integration times before each frame read.
void BM_live_loop_channel_2_frame_rate(benchmark::State& state) {
    const long time_us = state.range(0);
    sim::spectrometer_sim sim;  // paced like the real line
    auto counted = std::make_shared<test::counting_link>(sim.open_memory_link(0.5));
    auto d = driver_on(counted);
    d->czy_auto_time = false;
    d->old_dark_method = false;
    d->wsp_a_2 = 0.0015;
    d->wsp_b_2 = 2500.0;
    d->recalculate_tablica_dlugosci_2({338.0, 1.82, -1.0e-4, -2.0e-8, 0.0, 0.0});
    d->t_probkowania_kalibracyjny_2 = 40000.0;
    d->tablica_kalibracyjna_2 = factors();
    d->apply_calibration();
    if (!d->change_TIME_2(time_us)) state.SkipWithError("the simulator did not take the time");

    double frames_total = 0, seconds_total = 0, bytes_total = 0;
    for (auto _ : state) {
        const long triggers0 = sim.device().snapshot().triggers;
        const std::size_t bytes0 = counted->bytes_written() + counted->bytes_read();
        const auto t0 = std::chrono::steady_clock::now();
        d->start_measure_2_loop();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        d->capture = false;
        d->join_live_loop();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames_total += static_cast<double>(sim.device().snapshot().triggers - triggers0);
        seconds_total += s;
        bytes_total += static_cast<double>(counted->bytes_written() + counted->bytes_read() - bytes0);
        state.SetIterationTime(s);
    }
    const double fps = frames_total / seconds_total;
    const double bytes_per_frame = bytes_total / frames_total;
    const double allowed = 1.0 / (bytes_per_frame / 46080.0 + 1.2e-6 * static_cast<double>(time_us));
    state.counters["fps"] = fps;
    state.counters["bytes_per_frame"] = bytes_per_frame;
    state.counters["line_bound_fps"] = allowed;
    state.counters["ratio"] = fps / allowed;
}
BENCHMARK(BM_live_loop_channel_2_frame_rate)->Arg(11)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);


// Matching a reply line to the command that asked for it (letter, frame length rule), as every
// exchange does for every line it reads: a frame, a short answer, a stale reply of another form and
// a garbled line, round robin. Reported per line.
void BM_match_reply(benchmark::State& state) {
    namespace sp = station::spectrometer;
    std::string frame = "q4202" + sp::hex_le(1, 1) + sp::hex_le(0x80, 1);
    for (std::size_t i = 0; i < sp::sample_count; ++i) frame += sp::hex_le(static_cast<std::uint32_t>(i * 97), 2);
    frame += "\r\n";
    struct item {
        sp::reply_form form;
        std::string line;
    };
    const std::vector<item> items{{sp::reply_form_of(sp::cmd_read_frame_b), frame},
                                  {sp::reply_form_of(sp::cmd_trigger), "m0000\r\n"},
                                  {sp::reply_form_of(sp::cmd_status), "m0000\r\n"},
                                  {sp::reply_form_of(sp::cmd_read_frame_b), std::string(1161, '\x71') + "\r\n"},
                                  {sp::reply_form_of(sp::cmd_identify), "i1900SPEKTROMETR TS2 D1.40 SIM\r\n"}};
    std::size_t k = 0;
    int answers = 0;
    for (auto _ : state) {
        const auto& it = items[k];
        answers += sp::match_reply(it.form, it.line) == sp::reply_match::answer ? 1 : 0;
        k = k + 1 == items.size() ? 0 : k + 1;
        benchmark::DoNotOptimize(answers);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_match_reply);

}  // namespace
