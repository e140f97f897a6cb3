// station-cli lid measure: one LID measurement without a window, by the same sequence class the
// panel drives, against real ports or the in-process simulators (--sim). The dialogs are
// answered "Continue". Prints the result as one JSON object.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/clock.h"
#include "common/fernet.h"
#include "common/paths.h"
#include "files/container.h"
#include "goniometer/new_goniometr.h"
#include "goniometer/poll_cycle.h"
#include "link/memory_link.h"
#include "link/ports.h"
#include "photometry/lid_analysis.h"
#include "sequences/lid_sequence.h"
#include "sim/goniometer_light.h"
#include "sim/goniometer_sim.h"
#include "sim/ies_truth.h"
#include "sim/spectrometer_demo.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace station::cli {

namespace {

// For a command line that is malformed or lacks something. Options that are well formed but do not
// go together mostly get a fail_line naming the conflict.
int usage() {
    std::fputs("usage: station-cli lid measure (--sim [--luminaire FILE.ies] [--distance R] [--clock-scale K]\n"
               "       [--fault T:WHAT]... | --spectrometer P --goniometer P) [--scenario 1|2|3]\n"
               "       [--variant stop-and-go|continuous] [--step-c D] [--step-gamma D] [--from-c D] [--to-c D]\n"
               "       [--speed S] [--key KEYFILE] [--files DIR] --name NAME --out DIR   (spectra only with --key)\n"
               "       WHAT: spectrometer-pull (3 s), gonio-drop (2 s), silent (12 s), latch\n",
               stderr);
    return 2;
}

// Takes the text only as a whole and only if finite: "0.5" gives 0.5, while "5m", "" and "inf"
// give nothing.
std::optional<double> number(const std::string& s) {
    double v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// One --fault option. at counts in station seconds from the start of the measuring loop; the two
// flags make its start and its end happen once each.
struct fault {
    double at = 0;
    std::string what;
    bool started = false, ended = false;
};

// The spectrometer with a cable that a fault can pull.
// The calls that wait on the loop's thread for the instrument let a paced clock run meanwhile.
struct pullable final : lid_spectrometer_access {
    // Held by reference, so the wrapped access must outlive this object. While pulled is set,
    // connecting, points and frames fail here without reaching the instrument; the setters and
    // cancel_point still go through.
    lid_spectrometer_access& in;
    // Null when the clock runs at normal speed.
    paced_clock* pace;
    std::atomic<bool> pulled{false};
    pullable(lid_spectrometer_access& a, paced_clock* p) : in(a), pace(p) {}
    bool connected() const override { return !pulled && in.connected(); }
    int channel() const override { return in.channel(); }
    void set_average_count(int N) override { in.set_average_count(N); }
    void set_distance(double R) override { in.set_distance(R); }
    bool start_point(double t, bool tab) override { return !pulled && in.start_point(t, tab); }
    bool take_point(lid_point& out) override { return !pulled && in.take_point(out); }
    void cancel_point() override { in.cancel_point(); }
    std::size_t workers_running() override { return in.workers_running(); }
    lid_point measure_point_now(double t) override {
        // The loop's thread, which paces the clock, is held up in this call. The guard lets time
        // run until the function returns; otherwise an instrument sleeping on the same clock could
        // keep both waiting.
        paced_clock::unpaced waiting(pace);
        return pulled ? lid_point{} : in.measure_point_now(t);
    }
    std::optional<long> stability_auto_frame() override {
        paced_clock::unpaced waiting(pace);
        return pulled ? std::nullopt : in.stability_auto_frame();
    }
    bool set_integration_time(long us) override {
        paced_clock::unpaced waiting(pace);
        return in.set_integration_time(us);
    }
    std::optional<std::vector<double>> stability_frame_380_780() override {
        paced_clock::unpaced waiting(pace);
        return pulled ? std::nullopt : in.stability_frame_380_780();
    }
    int step_wavelength() const override { return in.step_wavelength(); }
};

struct window final : goniometer_window_access {
    // Must be set before the sequence gets this window, as driver(), poll() and the moves use it
    // unchecked.
    new_goniometr* d = nullptr;
    int counter = goniometer::poll_counter_start;
    double speed = 0.25;
    new_goniometr& driver() override { return *d; }
    // The counter lives in the window, so each call goes on where the last cycle ended.
    void poll() override { goniometer::queue_poll_cycle(*d, counter); }
    void set_custom_zero() override {
        d->set_new_custom_0_1();
        d->set_new_custom_0_2();
        d->set_new_custom_0_3();
    }
    // The speeds are set before the move is asked for, so that they apply to it.
    void move_to_custom_zero() override {
        d->set_speed_1(10);
        d->set_speed_2(20);
        d->set_speed_3(20);
        d->go_to_zero_custom_all();
    }
    void set_gamma_custom_text(const std::string&) override {}
    double lid_speed_custom() const override { return speed; }
    double lid_speed_scenarios() const override { return speed; }
    double move_speed(int) const override { return 10; }
};

// Stands in for the panel. The texts it keeps serve twice: the last one is the reason given when a
// measurement does not start, and all of them go into the JSON.
struct quiet_ui final : lid_ui {
    lid_sequence* seq = nullptr;
    std::vector<std::string> texts;
    void status(const std::string& t, const std::string& colour) override {
        // White and yellow messages are dropped; any other colour is kept.
        if (colour != "white" && colour != "yellow") texts.push_back(t);
    }
    void info_window(const std::vector<std::string>& lines, const std::string&) override {
        std::string t;
        // The lines are joined with one space: "A" and "B" become "A B".
        for (const auto& l : lines) t += (t.empty() ? "" : " ") + l;
        texts.push_back(t);
    }
    // The answer is given from inside the call that opens the dialog, so the sequence is entered
    // again before open_dialog returns. seq has to be set by then.
    void open_dialog(lid_dialog which, const std::vector<std::string>&) override { seq->answer_dialog(which, true); }
    void table_clear() override {}
    void table_add(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void button_running(bool) override {}
    void lock_controls(bool) override {}
    void progress(const std::string&) override {}
    void open_viewer(const std::filesystem::path&) override {}
};

}  // namespace

int cmd_lid(int argc, char** argv) {
    stage = "reading the options";
    if (argc < 1 || std::string(argv[0]) != "measure") return usage();
    bool sim = false;
    std::string luminaire, spectro_port, gonio_port, name, out, key_file, files_dir;
    // A scale of 0 means the option was not given; the real default depends on --sim and is filled
    // in after the loop.
    double distance = sim::gonio_distance_m, scale = 0, step_c = 180, step_y = 1, to_c = 360, speed = 0.25;
    int scenario = 1;
    bool live = true;
    std::vector<fault> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        // Steps i on to the value, so it may be called only when has is true and only once per
        // option.
        auto val = [&]() -> std::string { return argv[++i]; };
        // Tests has itself, which is why the numeric options below need no "&& has". The target
        // keeps its value when the text is missing or not a number.
        auto num = [&](double& v) {
            const auto n = has ? number(val()) : std::nullopt;
            if (!n) return false;
            v = *n;
            return true;
        };
        if (a == "--sim") {
            sim = true;
        } else if (a == "--luminaire" && has) {
            luminaire = val();
        } else if (a == "--spectrometer" && has) {
            spectro_port = val();
        } else if (a == "--goniometer" && has) {
            gonio_port = val();
        } else if (a == "--name" && has) {
            name = val();
        } else if (a == "--out" && has) {
            out = val();
        } else if (a == "--key" && has) {
            key_file = val();
        } else if (a == "--files" && has) {
            files_dir = val();
        } else if (a == "--variant" && has) {
            const std::string v = val();
            if (v != "stop-and-go" && v != "continuous") return usage();
            live = v == "continuous";
        } else if (a == "--scenario" && has) {
            double s = 0;
            // Read as a floating number, so "2.0" passes as 2 and "1.5" is refused.
            if (!num(s) || (s != 1 && s != 2 && s != 3)) return usage();
            scenario = int(s);
        } else if (a == "--fault" && has) {
            const std::string f = val();
            // Split at the first colon: "12.5:silent" gives the time 12.5 and the word "silent".
            // Without a colon there is no time, and the usage text follows.
            const auto colon = f.find(':');
            const auto t = colon == std::string::npos ? std::nullopt : number(f.substr(0, colon));
            const std::string what = colon == std::string::npos ? "" : f.substr(colon + 1);
            if (!t || (what != "spectrometer-pull" && what != "gonio-drop" && what != "silent" && what != "latch"))
                return usage();
            faults.push_back({*t, what});
        } else if (a == "--distance") {
            if (!num(distance) || !(distance > 0)) return usage();
        } else if (a == "--clock-scale") {
            if (!num(scale) || !(scale > 0)) return usage();
        } else if (a == "--step-c") {
            if (!num(step_c)) return usage();
        } else if (a == "--step-gamma") {
            if (!num(step_y)) return usage();
        } else if (a == "--to-c") {
            if (!num(to_c)) return usage();
        } else if (a == "--from-c") {
            double from = 0;
            // Accepted so that a full range can be written out, but 0 is the only value that
            // passes.
            if (!num(from) || from != 0) return fail_line("--from-c: the planes start at C0");
        } else if (a == "--speed") {
            if (!num(speed) || !(speed > 0)) return usage();
        } else {
            return usage();
        }
    }
    if (name.empty() || out.empty()) return usage();
    // True in the two wrong cases: --sim together with a port, and neither --sim nor a port. The
    // next line then asks for both ports, since one alone gets through here.
    if (sim == !(spectro_port.empty() && gonio_port.empty())) return usage();
    if (!sim && (spectro_port.empty() || gonio_port.empty())) return usage();
    if (!sim && !faults.empty()) return fail_line("--fault needs --sim");
    // A simulation runs 50 times faster unless told otherwise; real devices run at 1, and the next
    // line refuses anything else for them.
    if (scale == 0) scale = sim ? 50 : 1;
    if (!sim && scale != 1) return fail_line("--clock-scale needs --sim");

    stage = "setting up the devices";
    // A faster simulation is paced by the tick loop below, so a busy machine that holds the loop up
    // does not let the simulated axes move on unobserved (two ticks at most).
    std::shared_ptr<paced_clock> pace = scale == 1 ? nullptr : std::make_shared<paced_clock>(scale, 2 * 0.05);
    // One clock is shared by the drivers, the simulators and the sequence, so all of them agree on
    // the time whatever the scale. A null pace marks normal speed from here on.
    auto clock = pace ? std::static_pointer_cast<station::clock>(pace)
                      : std::static_pointer_cast<station::clock>(std::make_shared<steady_clock>());
    // The point spectra are sealed with the installation's file key; without one they are not written.
    std::optional<fernet::key> key;
    // Read before any device is set up, so a bad key file ends the command with nothing to stop.
    if (!key_file.empty()) {
        auto k = files::read_file_key(key_file);
        if (!k) return fail_line(key_file + ": " + k.err().what());
        key = *k;
    }

    // Divided by the scale to shrink along with simulated time: 0.01 at the default scale of 50.
    memory_link_ends ends = make_memory_link_pair(0.5 / scale);
    // The simulators are declared before the drivers and so are destroyed after them. The lambdas
    // below hold ends and gsim by reference and may be called for as long as a driver lives.
    std::unique_ptr<sim::spectrometer_device> meter;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<sim::goniometer_sim> gsim;
    std::unique_ptr<sim::goniometer_light> light;
    spectrometr_options so;
    so.clock = clock;
    // Connecting waits for the explicit connect() below, so that czy_wifi_version can be set
    // first.
    so.connect_at_start = false;
    // The installation's files (calibration of the instrument); the simulated instrument's are
    // the demo installation's.
    so.files_folder = files_dir.empty() ? compute_paths(std::filesystem::current_path(), user_local_data_root()).FILES_DIR
                                        : std::filesystem::path(files_dir);
    so.start_check_loop = !sim;
    goniometr_options go;
    go.clock = clock;
    if (sim) {
        sim::spectrometer_device_config cfg;
        cfg.clock = clock;
        cfg.fast = true;
        meter = std::make_unique<sim::spectrometer_device>(cfg);
        server = std::make_unique<sim::spectrometer_link_server>(*meter, ends.b, true);
        // The server is already listening at end b when the driver opens end a.
        server->start();
        sim::goniometer_sim_config gc;
        gc.device.clock = clock;
        gc.device.fast = true;
        gsim = std::make_unique<sim::goniometer_sim>(gc);
        light = std::make_unique<sim::goniometer_light>(gsim->device());
        if (luminaire.empty()) {
            light->set_shape(sim::luminaire_shape::lambert);
            // Inverse square law: 1000 cd gives 250 lx at 2 m and 1000 lx at 1 m.
            meter->set_illuminance(1000.0 / (distance * distance));  // 1000 cd on the axis
        } else {
            // A luminaire file is simulated at the default distance only, so another --distance is
            // refused rather than ignored.
            if (distance != sim::gonio_distance_m)
                return fail_line("--distance: the simulated luminaire stands at 5.66 m");
            auto t = sim::read_ies_truth(luminaire);
            if (!t) return fail_line(t.err().what());
            light->set_ies(std::make_shared<const sim::ies_truth>(std::move(t).value()));
            light->set_shape(sim::luminaire_shape::ies);
        }
        light->couple(*meter);
        so.list_ports = [] {
            return std::vector<port_info>{{"sim-spectrometer", 7045, 1, std::string(sim::demo::serial_number), ""}};
        };
        so.make_link = [&ends](const std::string&) -> std::shared_ptr<link> { return ends.a; };
        // Asked anew at each listing: after gsim->unplug() the list is empty, so to the driver a
        // gonio-drop fault looks like an adapter that has gone.
        go.list_ports = [&gsim] {
            std::vector<port_info> v;
            if (gsim->plugged()) v.push_back({"sim-goniometer", 0x10C4, 0xEA60, "0001", "goniometer"});
            return v;
        };
        go.make_link = [&gsim](const std::string&) { return gsim->open_memory_link(0.1); };
    } else {
        // Only the named port is shown to the driver. If the system does not list it, the driver
        // sees no port at all, and the wait for a connection below runs out.
        so.list_ports = [spectro_port] {
            std::vector<port_info> v;
            for (auto& p : list_ports())
                if (p.name == spectro_port) v.push_back(p);
            return v;
        };
        go.list_ports = [gonio_port] {
            std::vector<port_info> v;
            for (auto& p : list_ports())
                if (p.name == gonio_port) v.push_back(p);
            return v;
        };
    }
    auto spectrometer = std::make_unique<spectrometr_new>(so);
    spectrometer->czy_wifi_version = false;
    spectrometer->connect();
    // The simulated instrument's installation uses the linear dark model.
    if (sim) spectrometer->old_dark_method = true;
    auto gonio = std::make_unique<new_goniometr>(go);
    gonio->connect();

    window w;
    w.d = gonio.get();
    w.speed = speed;
    quiet_ui ui;
    // The sequence talks to cable, cable to access and access to the driver, each by reference, so
    // they must be declared in this order.
    lid_spectrometer_on_driver access(*spectrometer, clock);
    pullable cable(access, pace.get());
    lid_sequence seq(cable, ui, clock);
    // The sequence needs the ui when it is built and the ui needs the sequence to answer dialogs,
    // so this half of the link is set afterwards, before anything can open one.
    ui.seq = &seq;
    seq.set_goniometer_window(&w);
    if (key) seq.set_file_key(*key);
    // From here the sleeps of this thread pace the simulated time, so this must be the thread that
    // runs the tick loop.
    if (pace) pace->pace_from_this_thread();
    // Before the devices' threads are stopped, time runs free again, so that their sleeps end.
    const auto unpace = [&pace] {
        if (pace) pace->release();
    };

    // Waits at most 600 x 0.05 = 30 station seconds for both devices. Running out is no error
    // here; whether the measurement could start is asked further down.
    for (int i = 0; i < 600 && !(gonio->czy_connected && spectrometer->czy_connected); ++i) clock->sleep(0.05);
    // Twenty cycles, 2 station seconds, give the goniometer driver time to receive positions
    // before the measurement uses them.
    for (int i = 0; i < 20; ++i) {
        w.poll();
        clock->sleep(0.1);
    }

    lid_settings s;
    s.R_LID = distance;
    s.scenario = scenario;
    s.czy_mesure_LID_online = live;
    s.step_C_LID = step_c;
    s.step_y_LID = step_y;
    // Takes the --to-c value in spite of its name; the start has no setting here, as --from-c
    // accepts only 0.
    s.from_C_LID = to_c;
    s.fixture_name = name;
    s.width = s.lenght = s.height = "0";
    s.lamps_number = "1";
    s.lamp_output = "1000";
    s.power = "1";
    s.voltage = s.current = "0";
    s.power_factor = "1";
    s.save_path = out;

    stage = "measuring";
    // Only starts the measurement; the work is done by the ticks below. If the flag is still false
    // right after it, the start was refused and the last kept text serves as the reason.
    seq.do_measure_bryla(s);
    if (!seq.czy_pomiar_bryly()) {
        std::string why = ui.texts.empty() ? "the measurement did not start" : ui.texts.back();
        unpace();
        gonio->close();
        if (server) server->stop();
        return fail_line(why);
    }
    // Fault times count on the station clock as well: at scale 50, "100:silent" sets in about 2
    // real seconds after the start.
    const double t0 = clock->now();
    int n = 0;
    while (seq.czy_pomiar_bryly()) {
        const double t = clock->now() - t0;
        for (auto& f : faults) {
            if (!f.started && t >= f.at) {
                f.started = true;
                if (f.what == "spectrometer-pull") {
                    // The flag is set before the running point is cancelled, so that no new point
                    // can start in between.
                    cable.pulled = true;
                    cable.cancel_point();
                } else if (f.what == "gonio-drop") {
                    gsim->unplug();
                } else if (f.what == "silent") {
                    meter->faults().update([](auto& x) { x.silent = true; });
                } else if (f.what == "latch") {
                    gsim->device().set_safety_button(0, true);
                }
            } else if (f.started && !f.ended) {
                // The lengths are those in the usage text. latch would get 12 here too, but the
                // next test keeps it from ending: the button stays pressed for the rest of the
                // run.
                const double len = f.what == "spectrometer-pull" ? 3 : f.what == "gonio-drop" ? 2 : 12;
                if (f.what != "latch" && t >= f.at + len) {
                    f.ended = true;
                    if (f.what == "spectrometer-pull") cable.pulled = false;
                    if (f.what == "gonio-drop") gsim->plug();
                    if (f.what == "silent") meter->faults().clear();
                }
            }
        }
        // With passes 0.05 s apart, polling on every second one (n = 0, 2, 4) gives one poll cycle
        // per 0.1 s, while the sequence ticks on each pass.
        if (n++ % 2 == 0) w.poll();
        seq.tick();
        clock->sleep(0.05);
    }
    // Taken before the clock is released; afterwards time runs free and the figure would no longer
    // be the length of the measurement.
    const double elapsed = clock->now() - t0;  // station seconds
    unpace();

    stage = "writing the result";
    const auto& r = seq.result();
    nlohmann::json j;
    const auto a = analiza_wynikow(r.I);
    j["flux"] = a.flux;
    j["flux_50"] = a.flux_50;
    j["flux_10"] = a.flux_10;
    // Starts at 0, so a result without planes gives i_max 0.
    double imax = 0;
    nlohmann::json c_angles = nlohmann::json::array(), candela = nlohmann::json::array();
    for (const auto& g : r.I) {
        c_angles.push_back(g.plane_c());
        candela.push_back(g.value);
        for (double v : g.value) imax = std::max(imax, v);
    }
    j["i_max"] = imax;
    j["c_angles"] = c_angles;
    // The angles are printed once, from the first plane, and stand for the columns of every
    // candela row. The test matters because front() must not be called on an empty list.
    j["gamma_angles"] = r.I.empty() ? nlohmann::json::array() : nlohmann::json(r.I.front().gamma);
    j["candela"] = candela;
    j["points_measured"] = r.points_measured;
    j["points_failed"] = r.points_failed;
    j["elapsed_s"] = elapsed;
    nlohmann::json files = nlohmann::json::array();
    // The iterator would throw on a folder that does not exist, so a run that wrote nothing lists
    // no files.
    if (!r.folder.empty() && std::filesystem::exists(r.folder))
        for (const auto& e : std::filesystem::directory_iterator(r.folder)) files.push_back(e.path().string());
    // Directory order is not defined; sorting makes the output repeatable.
    std::sort(files.begin(), files.end());
    j["files"] = files;
    j["finished"] = r.finished;
    if (!ui.texts.empty()) j["texts"] = ui.texts;
    gonio->close();
    // The driver goes before the server at the other end of its link is stopped. access still
    // refers to the destroyed driver, so the sequence must not be ticked after this; only its
    // stored result is read.
    spectrometer.reset();
    if (server) server->stop();
    std::printf("%s\n", j.dump().c_str());
    // A measurement that broke off still prints what it has, and the exit code 1 tells it from a
    // finished one.
    return r.finished ? 0 : 1;
}

}  // namespace station::cli
