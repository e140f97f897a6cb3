// Whole LID runs: the sequence stepped every 50 ms of a x50 clock against the simulated
// goniometer (its luminaire lighting the simulated spectrometer) through both drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "common/clock.h"
#include "common/fernet.h"
#include "common/log.h"
#include "files/point_spectra.h"
#include "goniometer/new_goniometr.h"
#include "goniometer/poll_cycle.h"
#include "link/memory_link.h"
#include "photometry/ies.h"
#include "photometry/lid_analysis.h"
#include "sequences/lid_sequence.h"
#include "sim/goniometer_light.h"
#include "sim/goniometer_sim.h"
#include "sim/spectrometer_demo.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"
#include "support/clock_timed_link.h"

namespace station {
namespace {

constexpr double speedup = 50;
constexpr double tick = 0.05;  // station seconds between the sequence's ticks
constexpr double rad = std::numbers::pi / 180;

struct fake_window final : goniometer_window_access {
    new_goniometr* d = nullptr;
    int counter = goniometer::poll_counter_start;
    double custom_speed = 2, scenario_speed = 2;
    std::string gamma_text;
    new_goniometr& driver() override { return *d; }
    void poll() override { goniometer::queue_poll_cycle(*d, counter); }
    void set_custom_zero() override {
        d->set_new_custom_0_1();
        d->set_new_custom_0_2();
        d->set_new_custom_0_3();
    }
    void move_to_custom_zero() override {
        d->set_speed_1(10);
        d->set_speed_2(20);
        d->set_speed_3(20);
        d->go_to_zero_custom_all();
    }
    void set_gamma_custom_text(const std::string& t) override { gamma_text = t; }
    double lid_speed_custom() const override { return custom_speed; }
    double lid_speed_scenarios() const override { return scenario_speed; }
    double move_speed(int) const override { return 10; }
};

struct recording_ui final : lid_ui {
    lid_sequence* seq = nullptr;
    std::vector<std::pair<std::string, std::string>> statuses;
    std::vector<std::vector<std::string>> infos;
    std::vector<lid_dialog> dialogs;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::filesystem::path> viewer;
    std::vector<lid_point> shown;  // spectra drawn in the channel view
    bool answer_custom_zero = true, answer_direction = true;
    bool button = false, locked = false;

    void status(const std::string& t, const std::string& c) override { statuses.emplace_back(t, c); }
    void info_window(const std::vector<std::string>& lines, const std::string&) override { infos.push_back(lines); }
    void open_dialog(lid_dialog which, const std::vector<std::string>&) override {
        dialogs.push_back(which);
        seq->answer_dialog(which, which == lid_dialog::custom_zero ? answer_custom_zero : answer_direction);
    }
    void table_clear() override { rows.clear(); }
    void table_add(const std::string& C, const std::string& g, const std::string& I, const std::string& colour) override {
        rows.push_back({C, g, I, colour});
    }
    void button_running(bool r) override { button = r; }
    void lock_controls(bool l) override { locked = l; }
    void progress(const std::string&) override {}
    void open_viewer(const std::filesystem::path& p) override { viewer.push_back(p); }
    void show_point(const lid_point& p) override { shown.push_back(p); }

    bool said(const std::string& text, const std::string& colour = "") const {
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const auto& s) { return s.first == text && (colour.empty() || s.second == colour); });
    }
};

// The spectrometer as the sequence sees it, with a cable that a test can pull: while pulled the
// instrument is not connected and nothing it was measuring comes back.
// The calls that wait on the tick's thread for the instrument let the clock run meanwhile.
struct pullable_spectrometer final : lid_spectrometer_access {
    lid_spectrometer_access& in;
    paced_clock& clock;
    std::atomic<bool> pulled{false};
    pullable_spectrometer(lid_spectrometer_access& a, paced_clock& c) : in(a), clock(c) {}
    bool connected() const override { return !pulled && in.connected(); }
    int channel() const override { return in.channel(); }
    void set_average_count(int N) override { in.set_average_count(N); }
    void set_distance(double R) override { in.set_distance(R); }
    bool start_point(double t, bool tab) override { return !pulled && in.start_point(t, tab); }
    // Changes a point as it comes (a scripted source), when set.
    std::function<void(lid_point&)> alter;
    bool take_point(lid_point& out) override {
        if (pulled) return false;
        if (!in.take_point(out)) return false;
        if (alter) alter(out);
        return true;
    }
    void cancel_point() override { in.cancel_point(); }
    std::size_t workers_running() override { return in.workers_running(); }
    lid_point measure_point_now(double t) override {
        paced_clock::unpaced waiting(clock);
        return pulled ? lid_point{} : in.measure_point_now(t);
    }
    std::optional<long> stability_auto_frame() override {
        paced_clock::unpaced waiting(clock);
        return pulled ? std::nullopt : in.stability_auto_frame();
    }
    bool set_integration_time(long us) override {
        paced_clock::unpaced waiting(clock);
        return in.set_integration_time(us);
    }
    std::optional<std::vector<double>> stability_frame_380_780() override {
        paced_clock::unpaced waiting(clock);
        return pulled ? std::nullopt : in.stability_frame_380_780();
    }
    int step_wavelength() const override { return in.step_wavelength(); }
    void pull() {
        pulled = true;
        in.cancel_point();  // what the instrument was doing is lost with the cable
    }
};

// Station time is paced by the test's tick loop: it runs `scale` times as fast as real time but
// stops two ticks past the loop's next look when a busy machine holds the loop up, so the axes
// never move on unobserved.
struct lid_rig {
    std::shared_ptr<paced_clock> clock;
    memory_link_ends ends;
    std::unique_ptr<sim::spectrometer_device> meter;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<spectrometr_new> spectrometer;
    std::unique_ptr<sim::goniometer_sim> gsim;
    std::unique_ptr<sim::goniometer_light> light;
    std::unique_ptr<new_goniometr> gonio;
    std::unique_ptr<lid_spectrometer_on_driver> access;
    std::unique_ptr<pullable_spectrometer> cable;
    fake_window window;
    recording_ui ui;
    std::unique_ptr<lid_sequence> seq;
    std::filesystem::path out;
    fernet::key key = fernet::generate_key();

    explicit lid_rig(const std::string& name, double scale = speedup)
        : clock(std::make_shared<paced_clock>(scale, 2 * tick)), ends(make_memory_link_pair(0.5 / scale)) {
        out = std::filesystem::temp_directory_path() / ("lid_seq_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(out);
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
            return std::vector<port_info>{{"/dev/sim-spectrometer", 7045, 1, std::string(sim::demo::serial_number), ""}};
        };
        // The instrument's time-out is 0.5 s of station time, and at least 0.1 s of real time: a
        // busy machine's stall of the simulated instrument is not a lost answer.
        o.make_link = [this](const std::string&) -> std::shared_ptr<link> {
            return std::make_shared<test::clock_timed_link>(ends.a, clock, clock->speedup(), 0.1);
        };
        spectrometer = std::make_unique<spectrometr_new>(o);
        spectrometer->czy_wifi_version = false;
        spectrometer->connect();
        // The simulated instrument's installation: the linear dark model.
        spectrometer->old_dark_method = true;
        spectrometer->czy_auto_time = true;
        // The station subtracts 1.04 times the stored dark line; this instrument's true dark is
        // that line, so that the faint directions near gamma 90 (a few lx at the longest time)
        // are not biased low by the margin.
        meter->with_model([](sim::spectrometer_model& m) {
            for (int ch : {0, 1}) {
                m.sensor(ch).dark_a *= 1.04;
                m.sensor(ch).dark_b *= 1.04;
            }
        });

        sim::goniometer_sim_config gc;
        gc.device.clock = clock;
        gc.device.fast = true;
        gsim = std::make_unique<sim::goniometer_sim>(gc);
        light = std::make_unique<sim::goniometer_light>(gsim->device());
        light->set_shape(sim::luminaire_shape::lambert);
        meter->set_illuminance(31.2);  // 1000 cd at 5.66 m
        light->couple(*meter);
        goniometr_options g;
        g.clock = clock;
        g.list_ports = [this] {
            std::vector<port_info> v;
            if (gsim->plugged()) v.push_back({"gonio-sim", 0x10C4, 0xEA60, "0001", "goniometer"});
            return v;
        };
        g.make_link = [this](const std::string&) { return gsim->open_memory_link(0.1); };
        gonio = std::make_unique<new_goniometr>(g);
        gonio->connect();
        window.d = gonio.get();
        access = std::make_unique<lid_spectrometer_on_driver>(*spectrometer, clock);
        cable = std::make_unique<pullable_spectrometer>(*access, *clock);
        seq = std::make_unique<lid_sequence>(*cable, ui, clock);
        seq->set_goniometer_window(&window);
        seq->set_file_key(key);
        ui.seq = seq.get();
        clock->pace_from_this_thread();
    }

    ~lid_rig() {
        clock->release();  // the devices' threads finish their sleeps and stop
        seq.reset();
        cable.reset();
        access.reset();
        if (gonio) gonio->close();
        meter->set_illuminance_factor({});
        spectrometer.reset();
        server->stop();
        std::filesystem::remove_all(out);
    }

    // Both connected and the window's positions fresh.
    bool connected() {
        for (int i = 0; i < 2000; ++i) {
            if (gonio->czy_connected.load() && spectrometer->czy_connected.load()) {
                const long lines = gonio->lines_read();
                window.poll();
                for (int k = 0; k < 400 && gonio->lines_read() < lines + 6; ++k) clock->sleep(0.05);
                return true;
            }
            clock->sleep(0.05);
        }
        return false;
    }

    lid_settings settings(int scenario, bool live, double step_c, double step_y, double to_c = 360) const {
        lid_settings s;
        s.scenario = scenario;
        s.czy_mesure_LID_online = live;
        s.step_C_LID = step_c;
        s.step_y_LID = step_y;
        s.from_C_LID = to_c;
        s.fixture_name = "Test lamp";
        s.width = "0,5";
        s.lenght = "0.5";
        s.height = "0.1";
        s.lamps_number = "1";
        s.lamp_output = "1000";
        s.power = "10";
        s.voltage = "230";
        s.current = "0,05";
        s.power_factor = "0.9";
        s.save_path = out;
        return s;
    }

    // Ticks every 50 ms of station time, the window polling every 100 ms, until the run ends or
    // `limit` station seconds passed; `each` runs before each tick.
    bool run(double limit, const std::function<void(double)>& each = {}) {
        const double t0 = clock->now();
        int n = 0;
        while (seq->czy_pomiar_bryly()) {
            const double t = clock->now() - t0;
            if (t > limit) return false;
            if (each) each(t);
            if (n++ % 2 == 0) window.poll();
            seq->tick();
            clock->sleep(tick);
        }
        return true;
    }
};

// I of the simulated Lambert source at 5.66 m, 31.2 lx at gamma 0.
double lambert_truth(double, double gamma) {
    return 31.2 * sim::gonio_distance_m * sim::gonio_distance_m * std::max(0.0, std::cos(gamma * rad));
}

struct tolerance {
    double rel_point, rel_max_point, rel_imax, rel_flux;
};

// Every resampled value against the truth, I_max and the flux of the same grid of truth samples.
void expect_truth(const lid_run_result& r, const std::function<double(double, double)>& truth, const tolerance& tol,
                  std::size_t halves) {
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.I.size(), halves);
    analysis_list exact = r.I;
    double imax = 0, imax_true = 0;
    for (auto& grp : exact)
        for (std::size_t i = 0; i < grp.size(); ++i) {
            grp.value[i] = truth(grp.c[i], grp.gamma[i]);
            grp.illuminance[i] = grp.value[i] / (sim::gonio_distance_m * sim::gonio_distance_m);
            imax_true = std::max(imax_true, grp.value[i]);
        }
    for (std::size_t h = 0; h < r.I.size(); ++h) {
        const auto& grp = r.I[h];
        ASSERT_FALSE(grp.gamma.empty());
        EXPECT_DOUBLE_EQ(grp.gamma.front(), 0.0);
        EXPECT_DOUBLE_EQ(grp.gamma.back(), 90.0);
        for (std::size_t i = 0; i < grp.size(); ++i) {
            imax = std::max(imax, grp.value[i]);
            const double want = exact[h].value[i];
            EXPECT_NEAR(grp.value[i], want, tol.rel_point * want + tol.rel_max_point * imax_true)
                << "C " << grp.c[i] << " gamma " << grp.gamma[i];
        }
    }
    EXPECT_NEAR(imax / imax_true, 1.0, tol.rel_imax);
    const double flux_true = analiza_wynikow(exact).flux;
    EXPECT_NEAR(r.flux / flux_true, 1.0, tol.rel_flux) << r.flux << " lm against " << flux_true;
}

std::size_t count_spectra(const std::filesystem::path& folder) {
    const auto d = folder / "Spectral_distributions";
    if (!std::filesystem::exists(d)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(d), {}));
}

TEST(lid_sequence_sim, scenario_1_full_sweep_stop_and_go_reproduces_the_truth) {
    lid_rig rig("full_sag");
    ASSERT_TRUE(rig.connected());
    rig.seq->do_measure_bryla(rig.settings(1, false, 180, 5));
    ASSERT_TRUE(rig.seq->czy_pomiar_bryly());
    EXPECT_TRUE(rig.ui.button);
    EXPECT_TRUE(rig.ui.locked);
    ASSERT_TRUE(rig.run(3000));
    const auto& r = rig.seq->result();
    expect_truth(r, lambert_truth, {0.02, 0.002, 0.01, 0.01}, 2);
    EXPECT_NEAR(r.flux, 3141.6, 0.01 * 3141.6);
    EXPECT_FALSE(rig.ui.button);
    EXPECT_FALSE(rig.ui.locked);
    EXPECT_EQ(r.points_failed, 0);
    EXPECT_EQ(r.spectra_written, r.points_measured);
    EXPECT_EQ(count_spectra(r.folder), static_cast<std::size_t>(r.points_measured));
    EXPECT_TRUE(r.files_failed.empty());
    ASSERT_EQ(rig.ui.viewer.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(rig.ui.viewer[0]));
    EXPECT_TRUE(rig.ui.said("Start LID Measurements.", "yellow"));
}

// The orange and red texts of a run, for the message of a run that did not finish.
std::string warnings_of(const recording_ui& ui) {
    std::string t;
    for (const auto& [text, colour] : ui.statuses)
        if ((colour == "orange" || colour == "red") && t.find(text) == std::string::npos) t += text + " | ";
    return t;
}

// Rows of the results table per label (C, gamma): a doubled or mislabelled point shows twice.
std::map<std::pair<std::string, std::string>, int> row_labels(const recording_ui& ui) {
    std::map<std::pair<std::string, std::string>, int> m;
    for (const auto& r : ui.rows) ++m[{r[0], r[1]}];
    return m;
}

// A stop-and-go full sweep through a pulled spectrometer cable (3 s, mid-plane), a dropped
// goniometer link (mid-plane) and a silent acquisition: red texts (the spectrometer's from the
// sixth failing tick on), the run resumes and the grid is complete, nothing lost or doubled.
TEST(lid_sequence_sim, stop_and_go_recovers_from_lost_links_and_a_silent_acquisition) {
    lid_rig rig("recover_sag");
    ASSERT_TRUE(rig.connected());
    rig.seq->do_measure_bryla(rig.settings(1, false, 180, 5));
    ASSERT_TRUE(rig.seq->czy_pomiar_bryly());
    int ticks_pulled = -1, ticks_to_red = -1;
    bool pulled = false, dropped = false, silenced = false;
    double pulled_at = 0, dropped_at = 0, silenced_at = 0;
    const std::string red_spectro = "Error comunication with spectrometer.Waiting  for reconnect.";
    ASSERT_TRUE(rig.run(5000, [&](double) {
        const double st = rig.seq->state();
        const double t = rig.clock->now();
        const std::size_t planes_done = rig.seq->result().points_measured;
        if (!pulled && st == 6.1 && planes_done > 8) {
            rig.cable->pull();
            pulled = true;
            pulled_at = t;
            ticks_pulled = 0;
        } else if (pulled && rig.cable->pulled) {
            if (ticks_to_red < 0 && rig.ui.said(red_spectro, "red")) ticks_to_red = ticks_pulled;
            ++ticks_pulled;
            if (t - pulled_at > 3) rig.cable->pulled = false;
        }
        if (pulled && !rig.cable->pulled && !dropped && planes_done > 20 && st == 6.1) {
            rig.gsim->unplug();
            dropped = true;
            dropped_at = t;
        } else if (dropped && !rig.gsim->plugged() && t - dropped_at > 2) {
            rig.gsim->plug();
        }
        if (dropped && rig.gsim->plugged() && !silenced && planes_done > 28 && st == 6.1) {
            rig.meter->faults().update([](auto& f) { f.silent = true; });
            silenced = true;
            silenced_at = t;
        } else if (silenced && t - silenced_at > 12) {
            rig.meter->faults().clear();
        }
    }));
    ASSERT_TRUE(pulled && dropped && silenced);
    ASSERT_TRUE(rig.seq->result().finished) << warnings_of(rig.ui);
    // The sixth failing tick is the first to say it (the tick that pulled is the first).
    EXPECT_EQ(ticks_to_red, 5);
    EXPECT_TRUE(rig.ui.said("Error comunication with goniometer! Waiting  for reconnect.", "red"));
    const auto& r = rig.seq->result();
    expect_truth(r, lambert_truth, {0.02, 0.002, 0.01, 0.01}, 2);
    for (const auto& [label, n] : row_labels(rig.ui)) EXPECT_EQ(n, 1) << "C " << label.first << " gamma " << label.second;
    // -90 ... 90 in 5 degree steps, every one measured once (0 twice: the re-zero keeps it single).
    EXPECT_GE(rig.ui.rows.size(), 37u);
    EXPECT_EQ(count_spectra(r.folder), static_cast<std::size_t>(r.points_measured));
    EXPECT_EQ(rig.access->reader().max_concurrent(), 1);
}

// A continuous half sweep through a pulled cable, a goniometer drop mid-plane and one in the C
// move: the gaps stay within two spacings and the result within the continuous band.
TEST(lid_sequence_sim, continuous_recovers_with_small_gaps) {
    lid_rig rig("recover_live");
    rig.window.custom_speed = 0.25;
    ASSERT_TRUE(rig.connected());
    rig.seq->do_measure_bryla(rig.settings(1, true, 30, 5, 30));
    ASSERT_TRUE(rig.seq->czy_pomiar_bryly());
    bool pulled = false, dropped = false, dropped_c = false;
    double at = 0;
    std::vector<double> fault_gammas;  // where the pass was broken (plane C0)
    ASSERT_TRUE(rig.run(5000, [&](double) {
        const double st = rig.seq->state();
        const double t = rig.clock->now();
        const double g = rig.gonio->position_1_custom.load();
        if (!pulled && st == 11.51 && g > 30) {
            fault_gammas.push_back(g);
            rig.cable->pull();
            pulled = true;
            at = t;
        } else if (rig.cable->pulled && t - at > 3) {
            rig.cable->pulled = false;
        }
        if (pulled && !rig.cable->pulled && !dropped && st == 11.51 && g > 60) {
            fault_gammas.push_back(g);
            rig.gsim->unplug();
            dropped = true;
            at = t;
        }
        if (dropped && !dropped_c && rig.gsim->plugged() && st == 12) {
            rig.gsim->unplug();
            dropped_c = true;
            at = t;
        }
        if (!rig.gsim->plugged() && t - at > 2) rig.gsim->plug();
    }));
    ASSERT_TRUE(pulled && dropped && dropped_c);
    const auto& r = rig.seq->result();
    ASSERT_TRUE(r.finished) << "state " << rig.seq->state() << ": " << warnings_of(rig.ui);
    expect_truth(r, lambert_truth, {0.03, 0.005, 0.01, 0.02}, 2);
    std::map<std::string, std::vector<double>> by_plane;
    for (const auto& row : rig.ui.rows) by_plane[row[0]].push_back(std::stod(row[1]));
    for (auto& [c, g] : by_plane) {
        if (g.size() < 10) continue;  // the gamma < 0 points of an odd plane, labelled C + 180
        std::sort(g.begin(), g.end());
        std::vector<double> gaps;
        for (std::size_t i = 1; i < g.size() && g[i] <= 90; ++i) gaps.push_back(g[i] - g[i - 1]);
        // The spacing follows the acquisition time (longer where the light is faint): each gap
        // against the median of its neighbours.
        for (std::size_t i = 0; i < gaps.size(); ++i) {
            std::vector<double> around;
            for (std::size_t j = i >= 4 ? i - 4 : 0; j < std::min(gaps.size(), i + 5); ++j)
                if (j != i) around.push_back(gaps[j]);
            std::sort(around.begin(), around.end());
            const double spacing = around[around.size() / 2];
            // The gaps where the pass was broken and resumed (elsewhere the spacing only follows
            // the machine's load).
            const double gi = g[i];  // a structured binding cannot be captured by every compiler
            const bool at_fault = c == "0" && std::any_of(fault_gammas.begin(), fault_gammas.end(), [&](double f) {
                return gi >= f - 1 && gi <= f + 1.5;
            });
            if (at_fault) {
                EXPECT_LE(gaps[i], 2 * spacing + 0.02) << "C " << c << " after gamma " << g[i];
            }
        }
    }
    EXPECT_EQ(rig.access->reader().max_concurrent(), 1);
}

// The safety latch ends the run at once, in red, and the sequence does not unlock the motors.
TEST(lid_sequence_sim, the_safety_latch_ends_the_run) {
    lid_rig rig("latch");
    ASSERT_TRUE(rig.connected());
    rig.seq->do_measure_bryla(rig.settings(1, false, 180, 5));
    long unlocks = -1;
    const bool ended = rig.run(3000, [&](double) {
        if (unlocks < 0 && rig.seq->state() == 6.1 && rig.seq->result().points_measured > 5) {
            rig.gsim->device().set_safety_button(0, true);
            unlocks = rig.gsim->device().count_commands("Odblokuj");
        }
    });
    ASSERT_TRUE(ended);
    ASSERT_GE(unlocks, 0);
    EXPECT_TRUE(rig.ui.said("STOP LID Meauserement! Goniometer Safety !!!.", "red"));
    EXPECT_FALSE(rig.seq->result().finished);
    EXPECT_FALSE(rig.ui.button);
    rig.clock->sleep(1);
    EXPECT_EQ(rig.gsim->device().count_commands("Odblokuj"), unlocks);
}

// Refusals and answers around the start: the C range, the custom-position dialog, a second START.
TEST(lid_sequence_sim, start_refusals_dialogs_and_a_second_start) {
    {
        lid_rig rig("c_range");
        rig.gsim->device().place(3, 30);
        ASSERT_TRUE(rig.connected());
        // The start reads the polled C position: wait until the poll shows the placed axis.
        for (int k = 0; k < 400 && std::abs(rig.gonio->position_3_wzg_kran.load() - 30) > 0.05; ++k) {
            rig.window.poll();
            rig.clock->sleep(0.05);
        }
        ASSERT_NEAR(rig.gonio->position_3_wzg_kran.load(), 30, 0.05);
        rig.seq->do_measure_bryla(rig.settings(1, false, 180, 5));
        ASSERT_TRUE(rig.run(600));
        EXPECT_TRUE(rig.ui.said("Measurement cannot be performed due to range too small for C ", "orange"));
        EXPECT_TRUE(rig.ui.dialogs.empty());
    }
    for (bool answer : {false, true}) {
        lid_rig rig(answer ? "dialog_continue" : "dialog_stop");
        rig.gsim->device().place(1, 3);  // gamma off its custom zero
        ASSERT_TRUE(rig.connected());
        rig.ui.answer_custom_zero = answer;
        const long zeros = rig.gsim->device().count_commands("A");
        rig.seq->do_measure_bryla(rig.settings(1, false, 180, 5));
        if (answer) {
            // Continue: a new custom zero on all three axes, then the run goes on; stopped here.
            ASSERT_FALSE(rig.run(30));
            EXPECT_GT(rig.gsim->device().count_commands("A"), zeros);
            EXPECT_GT(rig.gsim->device().count_commands("D"), 0);
            EXPECT_GE(rig.seq->state(), 1);
            const long homes = rig.gsim->device().count_commands("H2");
            rig.seq->do_measure_bryla(rig.settings(1, false, 180, 5));  // the second START: Stop
            EXPECT_FALSE(rig.seq->czy_pomiar_bryly());
            rig.clock->sleep(1);
            EXPECT_EQ(rig.gsim->device().count_commands("H2"), homes);
        } else {
            ASSERT_TRUE(rig.run(600));
            EXPECT_EQ(rig.gsim->device().count_commands("A"), zeros);
        }
        EXPECT_EQ(rig.ui.dialogs, std::vector<lid_dialog>{lid_dialog::custom_zero});
    }
}

// The direction check on given illuminances at C0, C45, ... C180: a 4.0 % spread is accepted and
// said; darkness at C0 twice (the retry also dark) is a failed check that opens the dialog.
TEST(lid_sequence_sim, the_direction_check_on_given_illuminances) {
    struct check_case {
        const char* name;
        std::vector<double> E;
        bool accepted;
    };
    for (const auto& c : std::vector<check_case>{{"dir_4_percent", {100, 103, 98, 104, 101}, true},
                                                 {"dir_dark_twice", {0, 0, 100, 100, 100, 100}, false}}) {
        SCOPED_TRACE(c.name);
        lid_rig rig(c.name);
        ASSERT_TRUE(rig.connected());
        std::size_t next = 0;
        rig.cable->alter = [&](lid_point& p) {
            const double st = rig.seq->state();
            if (st < 3.5 || st >= 4 || next >= c.E.size()) return;
            p.Y = c.E[next++];
            p.I = p.Y * 5.66 * 5.66;
        };
        rig.ui.answer_direction = false;
        rig.seq->do_measure_bryla(rig.settings(1, false, 180, 5));
        bool reached_4 = false;
        rig.run(400, [&](double) {
            if (rig.seq->state() >= 4) {
                reached_4 = true;
                rig.seq->stop();
            }
        });
        EXPECT_EQ(next, c.E.size());
        EXPECT_EQ(reached_4, c.accepted);
        const std::string ok_text = "Correct configuration. The difference for different directions C is equal to 4.0%.";
        const bool said_ok = std::any_of(rig.ui.statuses.begin(), rig.ui.statuses.end(),
                                         [&](const auto& st) { return st.first.rfind(ok_text, 0) == 0; });
        EXPECT_EQ(said_ok, c.accepted);
        EXPECT_EQ(rig.ui.dialogs.empty(), c.accepted);
        EXPECT_FALSE(rig.seq->czy_pomiar_bryly());
    }
}

// A luminaire whose light changes as C turns (an asymmetric source aimed off the axis): the
// direction check opens its dialog; "Continue" goes on to the scenario, "Stop Measurement" stops.
TEST(lid_sequence_sim, a_misaligned_luminaire_opens_the_direction_dialog) {
    for (bool answer : {false, true}) {
        lid_rig rig(answer ? "tilt_continue" : "tilt_stop");
        rig.light->set_shape(sim::luminaire_shape::asym, 0.5);
        rig.light->set_aim(10);
        ASSERT_TRUE(rig.connected());
        rig.ui.answer_direction = answer;
        rig.seq->do_measure_bryla(rig.settings(1, false, 180, 5));
        bool reached_4 = false;
        rig.run(400, [&](double) { reached_4 = reached_4 || rig.seq->state() >= 4; });
        EXPECT_EQ(rig.ui.dialogs, std::vector<lid_dialog>{lid_dialog::direction});
        EXPECT_TRUE(rig.ui.said("Incorrect configuration for measurements. Measurement interrupted. Difference for "
                                "different directions C above 2%.",
                                "orange"));
        EXPECT_EQ(reached_4, answer);
        if (!answer) {
            EXPECT_FALSE(rig.seq->czy_pomiar_bryly());
        }
    }
}

// "Check fixture stability" under a flickering source: the count comes from the table, is said,
// and the pass workers average with it (capped by the integration time).
TEST(lid_sequence_sim, the_stability_check_sets_the_workers_average_count) {
    lid_rig rig("stability");
    rig.meter->set_illuminance(300);  // short integration times, so the count is not capped at 1
    rig.light->set_flicker(3);
    ASSERT_TRUE(rig.connected());
    auto s = rig.settings(1, false, 180, 30);
    s.stability_check = true;
    rig.seq->do_measure_bryla(s);
    int worker_count = -1;
    rig.run(3000, [&](double) {
        if (worker_count < 0 && rig.seq->state() == 6.1) {
            worker_count = rig.access->reader().N_do_usredniana;
            rig.seq->stop();
        }
    });
    const int N = rig.seq->average_count();
    // A table count, or 4 for a result below 3.
    EXPECT_TRUE(N == 4 || std::find(std::begin(stability_counts), std::end(stability_counts), N) !=
                              std::end(stability_counts))
        << N;
    EXPECT_NE(N, 1);
    EXPECT_TRUE(rig.ui.said("End verification of light source stability: STEP 2- N to averaging:" + std::to_string(N)));
    // The pass workers average with it (the reader caps it by the integration time).
    EXPECT_EQ(worker_count, N);
}

struct variant {
    const char* name;
    int scenario;
    bool live;
    double step_c, step_y, to_c;
    std::size_t halves;
    std::size_t grid;  // gamma values of each half-plane
    double speed = 0.25;  // continuous gamma speed, deg/s (the default)
};

void PrintTo(const variant& v, std::ostream* os) {
    *os << v.name;
}

class lid_variants : public ::testing::TestWithParam<variant> {};

// Every scenario in both variants: the resampled grid, I_max and flux against the truth, the
// IES files, one spectrum file per stored point, and the plane labels of the results table.
TEST_P(lid_variants, reproduce_the_truth) {
    const variant v = GetParam();
    // At 2 deg/s a x50 clock turns one 50 ms stall of a loaded machine into 5 deg of travel; a
    // slower clock keeps the fast case about labelling, not about the machine's load.
    lid_rig rig(v.name, v.speed > 1 ? 10 : speedup);
    ASSERT_TRUE(rig.connected());
    // At 2 deg/s a continuous point labelled with the mean of gamma at its start and end, rather
    // than the position over its kept frame, is up to a degree off near the Lambert edge at 90.
    rig.window.custom_speed = rig.window.scenario_speed = v.speed;
    rig.seq->do_measure_bryla(rig.settings(v.scenario, v.live, v.step_c, v.step_y, v.to_c));
    ASSERT_TRUE(rig.seq->czy_pomiar_bryly());
    ASSERT_TRUE(rig.run(20000)) << "state " << rig.seq->state();
    const auto& r = rig.seq->result();
    const tolerance tol = v.live ? tolerance{0.03, 0.005, 0.01, 0.02} : tolerance{0.02, 0.002, 0.01, 0.01};
    if (v.speed <= 1) {
        expect_truth(r, lambert_truth, tol, v.halves);
    } else {
        // At 2 deg/s the points near the edge at 90 lie 1.5 ... 3 degrees apart (second-long
        // exposures of the faint light), too far for the resampled grid to follow the Lambert
        // edge within the band; what must hold is each point against the truth at its label.
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.I.size(), v.halves);
        const double i0 = lambert_truth(0, 0);
        for (const auto& row : rig.ui.rows) {
            const double g = std::stod(row[1]);
            const double want = lambert_truth(0, g);
            EXPECT_NEAR(std::stod(row[2]), want, tol.rel_point * want + tol.rel_max_point * i0) << "C " << row[0]
                                                                                               << " gamma " << g;
        }
    }
    // Lambert: pi * I0 whatever the planes.
    EXPECT_NEAR(r.flux, 3141.6, (v.live ? 0.02 : 0.01) * 3141.6);
    std::map<double, int> planes;
    for (const auto& g : r.I) {
        EXPECT_EQ(g.size(), v.grid) << "C " << g.plane_c();
        ++planes[g.plane_c()];
    }
    EXPECT_EQ(planes.size(), v.halves);  // no half-plane twice
    EXPECT_EQ(r.spectra_written, r.points_measured);
    EXPECT_EQ(count_spectra(r.folder), static_cast<std::size_t>(r.points_measured));
    EXPECT_TRUE(r.files_failed.empty()) << (r.files_failed.empty() ? "" : r.files_failed.front());
    for (const char* f : {"001.summary_LID.csv"}) EXPECT_TRUE(std::filesystem::exists(r.folder / f)) << f;
    // Both 2002 files read back to the intensity list.
    const auto names = lid_ies_file_names("Test lamp");
    for (const std::string& f : {names.iesna_2002, names.ixyz_2002}) {
        const auto ies = ies::read_file(r.folder / f);
        ASSERT_TRUE(ies) << f << ": " << ies.err().what();
        for (const auto& g : r.I) {
            const auto it = std::find(ies->c_angles.begin(), ies->c_angles.end(), g.plane_c());
            ASSERT_NE(it, ies->c_angles.end()) << f << " has no C " << g.plane_c();
            const auto& row = ies->candela[static_cast<std::size_t>(it - ies->c_angles.begin())];
            ASSERT_EQ(ies->gamma_angles, g.gamma) << f;
            for (std::size_t i = 0; i < g.size(); ++i)
                EXPECT_NEAR(row[i], g.value[i], 0.051) << f << " C " << g.plane_c() << " gamma " << g.gamma[i];
        }
    }
    EXPECT_EQ(rig.ui.rows.size(), static_cast<std::size_t>(r.points_measured));
    if (!rig.ui.rows.empty()) {
        EXPECT_EQ(rig.ui.rows[0][3], "grey15");
        if (rig.ui.rows.size() > 1) {
            EXPECT_EQ(rig.ui.rows[1][3], "grey25");
        }
    }
    EXPECT_EQ(rig.access->reader().max_concurrent(), 1);
    // Every stored point's spectrum was drawn in the channel view.
    ASSERT_GE(rig.ui.shown.size(), static_cast<std::size_t>(r.points_measured));
    for (const auto& p : rig.ui.shown) {
        EXPECT_TRUE(p.ok);
        EXPECT_FALSE(p.values.empty());
        EXPECT_EQ(p.values.size(), p.wavelengths.size());
    }
}

// The summary file cannot be written (a folder holds its name): the finish goes on, the file is
// named in orange and in the log, the other files are written and the viewer opens on the colour
// file only.
TEST(lid_sequence_sim, a_summary_write_error_does_not_end_the_finish) {
    lid_rig rig("summary_error");
    ASSERT_TRUE(rig.connected());
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    auto log = logging::get("lid");
    log->sinks().push_back(ring);
    rig.seq->do_measure_bryla(rig.settings(1, true, 180, 5));
    ASSERT_TRUE(rig.seq->czy_pomiar_bryly());
    const auto folder = rig.seq->result().folder;
    std::filesystem::create_directories(folder / "001.summary_LID.csv" / "held");
    const bool ended = rig.run(3000);
    log->sinks().pop_back();
    ASSERT_TRUE(ended);
    const auto& r = rig.seq->result();
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.files_failed.size(), 1u);
    EXPECT_EQ(r.files_failed[0].rfind("001.summary_LID.csv", 0), 0u) << r.files_failed[0];
    EXPECT_TRUE(rig.ui.said("Not written: " + r.files_failed[0], "orange"));
    bool logged = false;
    for (const auto& line : ring->last_formatted()) logged = logged || line.find("001.summary_LID.csv") != std::string::npos;
    EXPECT_TRUE(logged);
    const auto names = lid_ies_file_names("Test lamp");
    for (const std::string& f : {names.iesna_1991, names.iesna_2002, names.ixyz_2002})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / f)) << f;
    EXPECT_EQ(count_spectra(folder), static_cast<std::size_t>(r.points_measured));
    ASSERT_EQ(rig.ui.viewer.size(), 1u);
    EXPECT_EQ(rig.ui.viewer[0], folder / names.ixyz_2002);
    EXPECT_NEAR(r.flux, 3141.6, 0.02 * 3141.6);
}

// One spectrometer reply delayed past the worker's time-out in a stop-and-go pass: the late
// result is dropped, the point taken again, no point lost or doubled, one worker at a time.
TEST(lid_sequence_sim, a_reply_delayed_past_the_time_out_is_dropped) {
    lid_rig rig("delayed_reply");
    ASSERT_TRUE(rig.connected());
    rig.seq->do_measure_bryla(rig.settings(1, false, 180, 5));
    bool delayed = false, cleared = false;
    double delayed_at = 0;
    ASSERT_TRUE(rig.run(5000, [&](double) {
        const double t = rig.clock->now();
        if (!delayed && rig.seq->state() == 6.1 && rig.seq->result().points_measured > 10) {
            rig.meter->faults().update([](auto& f) { f.extra_delay = 14; });
            delayed = true;
            delayed_at = t;
        } else if (delayed && !cleared && t - delayed_at > 16) {
            rig.meter->faults().clear();
            cleared = true;
        }
    }));
    ASSERT_TRUE(delayed && cleared);
    const auto& r = rig.seq->result();
    ASSERT_TRUE(r.finished) << warnings_of(rig.ui);
    expect_truth(r, lambert_truth, {0.02, 0.002, 0.01, 0.01}, 2);
    for (const auto& [label, n] : row_labels(rig.ui)) EXPECT_EQ(n, 1) << "C " << label.first << " gamma " << label.second;
    EXPECT_GE(rig.ui.rows.size(), 37u);
    EXPECT_EQ(count_spectra(r.folder), static_cast<std::size_t>(r.points_measured));
    EXPECT_EQ(rig.access->reader().max_concurrent(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    all, lid_variants,
    ::testing::Values(variant{"s1_full_180_1_sag", 1, false, 180, 1, 360, 2, 91},
                      variant{"s1_full_180_1_live", 1, true, 180, 1, 360, 2, 91},
                      variant{"s1_full_15_2_5_sag", 1, false, 15, 2.5, 360, 24, 37},
                      variant{"s1_full_15_2_5_live", 1, true, 15, 2.5, 360, 24, 37},
                      variant{"s1_half_30_sag", 1, false, 30, 5, 90, 4, 19},
                      variant{"s1_half_30_live", 1, true, 30, 5, 90, 4, 19},
                      variant{"s2_sag", 2, false, 15, 2.5, 360, 7, 37}, variant{"s2_live", 2, true, 15, 2.5, 360, 7, 37},
                      variant{"s3_sag", 3, false, 15, 2.5, 360, 13, 37}, variant{"s3_live", 3, true, 15, 2.5, 360, 13, 37},
                      // The fastest gamma speed allowed, on small planes.
                      variant{"s1_half_30_live_2", 1, true, 30, 5, 90, 4, 19, 2},
                      // A full sweep at that speed: its first point is taken as the axis leaves -90.
                      variant{"s1_full_180_5_live_2", 1, true, 180, 5, 360, 2, 19, 2}),
    [](const ::testing::TestParamInfo<variant>& i) { return std::string(i.param.name); });

// A spectrometer that answers but never gives a valid point ends a continuous pass after ten in a
// row, and no worker is started after that Stop (its result would come with no run to take it).
TEST(lid_sequence_sim, a_continuous_pass_without_valid_points_stops_and_starts_no_worker_after) {
    lid_rig rig("no_valid_live");
    ASSERT_TRUE(rig.connected());
    rig.cable->alter = [&](lid_point& p) {
        const double st = rig.seq->state();
        if (st >= 6 && st < 6.2) p.ok = false;
    };
    rig.seq->do_measure_bryla(rig.settings(1, true, 180, 5));
    ASSERT_TRUE(rig.run(3000));
    EXPECT_TRUE(rig.ui.said("LID measurement stopped: the spectrometer gives no valid point.", "orange"));
    EXPECT_FALSE(rig.seq->result().finished);
    EXPECT_EQ(rig.seq->result().points_failed, 10);
    // A worker started after the Stop would have stored its result within this.
    rig.clock->sleep(10);
    EXPECT_FALSE(rig.access->reader().czy_ret_LID_measure.load());
}

}  // namespace
}  // namespace station
