// The window thread's share of a LID run: the time of every tick of the sequence during whole
// runs against the simulated goniometer and spectrometer (x50 clock, a tick every 50 ms of
// station time), reported as median, p99 and maximum, with the finish (state 20) apart, and the
// point spacing of the continuous pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/fernet.h"
#include "goniometer/new_goniometr.h"
#include "goniometer/poll_cycle.h"
#include "link/memory_link.h"
#include "sequences/lid_sequence.h"
#include "sim/goniometer_light.h"
#include "sim/goniometer_sim.h"
#include "sim/spectrometer_demo.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace {

using namespace station;

struct bench_window final : goniometer_window_access {
    new_goniometr* d = nullptr;
    int counter = goniometer::poll_counter_start;
    double speed = 0.25;
    new_goniometr& driver() override { return *d; }
    void poll() override { goniometer::queue_poll_cycle(*d, counter); }
    void set_custom_zero() override {}
    void move_to_custom_zero() override { d->go_to_zero_custom_all(); }
    void set_gamma_custom_text(const std::string&) override {}
    double lid_speed_custom() const override { return speed; }
    double lid_speed_scenarios() const override { return speed; }
    double move_speed(int) const override { return 10; }
};

struct bench_ui final : lid_ui {
    lid_sequence* seq = nullptr;
    std::vector<double> gammas;
    void status(const std::string&, const std::string&) override {}
    void info_window(const std::vector<std::string>&, const std::string&) override {}
    void open_dialog(lid_dialog w, const std::vector<std::string>&) override { seq->answer_dialog(w, true); }
    void table_clear() override { gammas.clear(); }
    void table_add(const std::string&, const std::string& g, const std::string&, const std::string&) override {
        gammas.push_back(std::stod(g));
    }
    void button_running(bool) override {}
    void lock_controls(bool) override {}
    void progress(const std::string&) override {}
    void open_viewer(const std::filesystem::path&) override {}
};

// The point reader as the sequence sees it, noting when each worker was started and when its
// result was stored (station time).
struct timed_access final : lid_spectrometer_access {
    lid_spectrometer_on_driver& in;
    std::shared_ptr<station::clock> clock;
    std::mutex m;
    std::vector<double> starts, results;
    timed_access(lid_spectrometer_on_driver& a, std::shared_ptr<station::clock> c) : in(a), clock(std::move(c)) {
        in.reader().show_point = [this](const lid_point&, bool) {
            std::lock_guard l(m);
            results.push_back(clock->now());
        };
    }
    bool connected() const override { return in.connected(); }
    int channel() const override { return in.channel(); }
    void set_average_count(int N) override { in.set_average_count(N); }
    void set_distance(double R) override { in.set_distance(R); }
    bool start_point(double t, bool tab) override {
        const bool ok = in.start_point(t, tab);
        if (ok) {
            std::lock_guard l(m);
            starts.push_back(clock->now());
        }
        return ok;
    }
    bool take_point(lid_point& out) override { return in.take_point(out); }
    void cancel_point() override { in.cancel_point(); }
    std::size_t workers_running() override { return in.workers_running(); }
    lid_point measure_point_now(double t) override { return in.measure_point_now(t); }
    std::optional<long> stability_auto_frame() override { return in.stability_auto_frame(); }
    bool set_integration_time(long us) override { return in.set_integration_time(us); }
    std::optional<std::vector<double>> stability_frame_380_780() override { return in.stability_frame_380_780(); }
    int step_wavelength() const override { return in.step_wavelength(); }
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())))];
}

// The simulated station: both simulators and drivers, the sequence on them, at a clock scale.
struct bench_rig {
    std::shared_ptr<scaled_clock> clock;
    memory_link_ends ends;
    std::unique_ptr<sim::spectrometer_device> meter;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<spectrometr_new> spectrometer;
    std::unique_ptr<sim::goniometer_sim> gsim;
    std::unique_ptr<sim::goniometer_light> light;
    std::unique_ptr<new_goniometr> gonio;
    bench_window w;
    bench_ui ui;
    std::unique_ptr<lid_spectrometer_on_driver> driver_access;
    std::unique_ptr<timed_access> access;
    std::unique_ptr<lid_sequence> seq;
    std::filesystem::path out = std::filesystem::temp_directory_path() / "bench_lid_tick";

    explicit bench_rig(double scale)
        : clock(std::make_shared<scaled_clock>(scale)), ends(make_memory_link_pair(0.5 / scale)) {
        sim::spectrometer_device_config cfg;
        cfg.clock = clock;
        cfg.fast = true;
        meter = std::make_unique<sim::spectrometer_device>(cfg);
        server = std::make_unique<sim::spectrometer_link_server>(*meter, ends.b, true);
        server->start();
        spectrometr_options o;
        o.clock = clock;
        o.files_folder = std::string(STATION_SOURCE_DATA) + "/files";
        o.connect_at_start = false;
        o.start_check_loop = false;
        o.list_ports = [] {
            return std::vector<port_info>{{"sim", 7045, 1, std::string(sim::demo::serial_number), ""}};
        };
        o.make_link = [this](const std::string&) -> std::shared_ptr<station::link> { return ends.a; };
        spectrometer = std::make_unique<spectrometr_new>(o);
        spectrometer->czy_wifi_version = false;
        spectrometer->connect();
        spectrometer->old_dark_method = true;
        sim::goniometer_sim_config gc;
        gc.device.clock = clock;
        gc.device.fast = true;
        gsim = std::make_unique<sim::goniometer_sim>(gc);
        light = std::make_unique<sim::goniometer_light>(gsim->device());
        light->set_shape(sim::luminaire_shape::lambert);
        meter->set_illuminance(31.2);
        light->couple(*meter);
        goniometr_options g;
        g.clock = clock;
        g.list_ports = [] { return std::vector<port_info>{{"gonio", 0x10C4, 0xEA60, "0001", "goniometer"}}; };
        g.make_link = [this](const std::string&) { return gsim->open_memory_link(0.1); };
        gonio = std::make_unique<new_goniometr>(g);
        gonio->connect();
        w.d = gonio.get();
        w.speed = 0.25;  // the default continuous speed
        driver_access = std::make_unique<lid_spectrometer_on_driver>(*spectrometer, clock);
        access = std::make_unique<timed_access>(*driver_access, clock);
        seq = std::make_unique<lid_sequence>(*access, ui, clock);
        ui.seq = seq.get();
        seq->set_goniometer_window(&w);
        seq->set_file_key(fernet::generate_key());
        for (int i = 0; i < 400 && !gonio->czy_connected; ++i) clock->sleep(0.05);
        for (int i = 0; i < 10; ++i) {
            w.poll();
            clock->sleep(0.1);
        }
        std::filesystem::remove_all(out);
    }
    ~bench_rig() {
        seq.reset();
        gonio->close();
        server->stop();
        std::filesystem::remove_all(out);
    }

    lid_settings settings(int scenario, bool live, double step_c, double step_y) const {
        lid_settings s;
        s.scenario = scenario;
        s.czy_mesure_LID_online = live;
        s.step_C_LID = step_c;
        s.step_y_LID = step_y;
        s.fixture_name = "bench";
        s.width = s.lenght = s.height = s.power = s.voltage = s.current = s.power_factor = s.lamp_output = "1";
        s.save_path = out;
        return s;
    }
};

// One run: scenario 1, full sweep C0/C180 at a 1 degree step; arg 0 stop-and-go, 1 continuous.
void BM_lid_tick(benchmark::State& state) {
    const bool live = state.range(0) == 1;
    std::vector<double> ticks, finish;
    double spacing = 0, overhead_median = 0, overhead_p90 = 0;
    for (auto _ : state) {
        bench_rig rig(50.0);
        auto& seq = *rig.seq;
        auto& access = *rig.access;
        const lid_settings s = rig.settings(1, live, 180, 1);
        seq.do_measure_bryla(s);
        int n = 0;
        while (seq.czy_pomiar_bryly()) {
            if (n++ % 2 == 0) rig.w.poll();
            const bool end = seq.state() == 20;
            const auto t0 = std::chrono::steady_clock::now();
            seq.tick();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            (end ? finish : ticks).push_back(ms);
            rig.clock->sleep(0.05);
        }
        std::vector<double> gaps;
        for (std::size_t i = 1; i < rig.ui.gammas.size(); ++i)
            if (rig.ui.gammas[i] > rig.ui.gammas[i - 1]) gaps.push_back(rig.ui.gammas[i] - rig.ui.gammas[i - 1]);
        spacing = percentile(gaps, 0.5);
        // Each result against the next start (continuous) or the point's whole cycle against its
        // device time: the move at 5 deg/s, the 0.15 s and 0.5 s pauses and the acquisition.
        {
            std::lock_guard l(access.m);
            std::vector<double> over;
            for (std::size_t i = 0; i + 1 < access.results.size(); ++i) {
                const auto next = std::upper_bound(access.starts.begin(), access.starts.end(), access.results[i]);
                if (next == access.starts.end()) break;
                if (live) {
                    over.push_back((*next - access.results[i]) * 1000);
                } else {
                    const double cycle = access.results[i + 1] - access.results[i];
                    const double acquisition = access.results[i + 1] - *next;
                    over.push_back((cycle - (s.step_y_LID / 5 + 0.65 + acquisition)) * 1000);
                }
            }
            overhead_median = percentile(over, 0.5);
            overhead_p90 = percentile(over, 0.9);
        }
    }
    state.counters["tick_median_ms"] = percentile(ticks, 0.5);
    state.counters["tick_p99_ms"] = percentile(ticks, 0.99);
    state.counters["tick_max_ms"] = ticks.empty() ? 0 : *std::max_element(ticks.begin(), ticks.end());
    state.counters["finish_max_ms"] = finish.empty() ? 0 : *std::max_element(finish.begin(), finish.end());
    state.counters["spacing_deg"] = spacing;
    // Station time, ms (the x50 clock: a 50 ms tick is 1 ms of real time).
    state.counters["overhead_median_ms"] = overhead_median;
    state.counters["overhead_p90_ms"] = overhead_p90;
    state.counters["ticks"] = double(ticks.size());
}
BENCHMARK(BM_lid_tick)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Stop-and-go at real pacing (clock x1): the first points of a pass, each cycle from one result
// to the next split into the move (the simulated axis' trapezoid: step / 5 deg/s + 5 deg/s over
// its acceleration), the pauses of the pass, the acquisition (worker start to result) and the
// rest. Arg 3: scenario 3 (half sweeps, 2.5 degrees, no pauses); arg 1: scenario 1 full sweep at
// 1 degree (the 0.5 s pause after "Odblokuj"; the position waits of up to 0.15 s end with the
// reply and are part of the rest).
void BM_lid_real_pacing(benchmark::State& state) {
    const int scenario = static_cast<int>(state.range(0));
    constexpr std::size_t points = 10;
    std::vector<double> cycle, move, acquisition, rest, reaction;
    double step = 0, pauses = 0;
    for (auto _ : state) {
        bench_rig rig(1.0);
        auto& access = *rig.access;
        const lid_settings s = scenario == 3 ? rig.settings(3, false, 15, 2.5) : rig.settings(1, false, 180, 1);
        step = s.step_y_LID;
        pauses = scenario == 3 ? 0 : 0.5;
        rig.seq->do_measure_bryla(s);
        int n = 0;
        // The pass's points (the state-4 and first window points are not cycles of the pass).
        const auto pass_points = [&] {
            std::lock_guard l(access.m);
            return access.results.size();
        };
        std::size_t first = 0;
        while (rig.seq->czy_pomiar_bryly()) {
            const double st = rig.seq->state();
            // (A tick may pass through several states: the pass is seen by its range.)
            const bool in_pass = scenario == 3 ? st >= 11 && st < 11.6 : st >= 5.95 && st < 6.2;
            if (first == 0 && in_pass) first = pass_points();
            if (first > 0 && pass_points() >= first + points + 1) break;
            if (n++ % 2 == 0) rig.w.poll();
            rig.seq->tick();
            rig.clock->sleep(0.05);
        }
        rig.seq->stop();
        const double v = 5, a = rig.gsim->device().config().axes[0].accel;
        const double move_time = step / v + v / a;
        std::vector<double> moves_sent;
        for (const auto& c : rig.gsim->device().command_log())
            if (c.text.rfind("M ", 0) == 0) moves_sent.push_back(c.t);
        std::lock_guard l(access.m);
        for (std::size_t i = first > 0 ? first - 1 : 0; i + 1 < access.results.size(); ++i) {
            const auto next = std::upper_bound(access.starts.begin(), access.starts.end(), access.results[i]);
            if (next == access.starts.end()) break;
            const double c = access.results[i + 1] - access.results[i];
            const double acq = access.results[i + 1] - *next;
            cycle.push_back(c);
            move.push_back(move_time);
            acquisition.push_back(acq);
            rest.push_back(c - move_time - pauses - acq);
            const auto m = std::upper_bound(moves_sent.begin(), moves_sent.end(), access.results[i]);
            if (m != moves_sent.end() && *m < *next) reaction.push_back(*m - access.results[i]);
        }
    }
    state.counters["step_deg"] = step;
    state.counters["points"] = double(cycle.size());
    state.counters["s_per_point"] = percentile(cycle, 0.5);
    state.counters["move_s"] = percentile(move, 0.5);
    state.counters["pauses_s"] = pauses;
    state.counters["acquisition_s"] = percentile(acquisition, 0.5);
    state.counters["overhead_s"] = percentile(rest, 0.5);
    state.counters["result_to_move_s"] = percentile(reaction, 0.5);
}
BENCHMARK(BM_lid_real_pacing)->Arg(3)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
