// station-cli dmx calibrate|measure --profile FILE [options]: the moving-head calibration or
// measurement without a window. Every panel setting is an option; --sim runs against the
// in-process simulators of the DMX interface, the head and the spectrometer on a scaled clock.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/clock.h"
#include "common/paths.h"
#include "common/settings_files.h"
#include "dmx/ruchoma_glowa.h"
#include "link/memory_link.h"
#include "sequences/dmx_calibration.h"
#include "sequences/dmx_measurement.h"
#include "sequences/dmx_ports.h"
#include "sequences/dmx_rules.h"
#include "sim/dmx_sim.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace station::cli {

namespace {

// Runs a moving-head calibration or measurement from the command line and prints one JSON object
// with the outcome. Options fill a shared state that the chosen sequence reads and, when
// calibrating, updates. The head driver and the spectrometer driver are set up on one clock,
// either on real hardware or on simulators reached through in-memory links. The sequence is then
// stepped from a polling loop until it stops or the time limit passes. Devices must be connected
// before a sequence is built on their ports.
constexpr const char* dmx_usage =
    "usage: station-cli dmx calibrate|measure --profile FILE [--mode N] [--address A] [--distance R]\n"
    "         [--calibration-mode TEXT] [--c-step C] [--y-step Y] [--pan-source S] [--tilt-source S]\n"
    "         [--step-source S] [--average-source S] [--pan-range D] [--tilt-range D] [--step-t T]\n"
    "         [--calibrated-pan D] [--calibrated-tilt D] [--calibrated-step-t T] [--average N]\n"
    "         [--check-stability] [--out-of-spot] [--folder DIR] [--files DIR] [--seconds S]\n"
    "         [--slot N=V]... (channel values, e.g. the dimmer)\n"
    "         [--sim [--speedup K] [--pan-error E] [--tilt-error E] [--beam-pan-offset D]\n"
    "          [--beam-tilt-offset D] [--tau S] [--half50 D] [--half10 D] [--sim-distance R]\n"
    "          [--spectrometer-pan D] [--spectrometer-tilt D]]\n";

int usage() {
    std::fputs(dmx_usage, stderr);
    return 2;
}

// Leaves out untouched when the text is refused, so a default survives a failed parse.
bool number_arg(const char* s, double& out) {
    const auto v = dmx_rules::finite_number(s);
    if (!v) return false;
    out = *v;
    return true;
}

// The C library counts years from 1900 and months from 0, hence the two corrections. localtime_r
// fills the local tm instead of a shared static one.
dmx_wall_time local_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

int cmd_dmx(int argc, char** argv) {
    if (argc < 1) return usage();
    const std::string what = argv[0];
    if (what != "calibrate" && what != "measure") return usage();

    std::string profile, cal_mode = "With Centr and Speed", folder = ".", files_dir;
    int mode = 1, address = 1;
    bool use_sim = false;
    double speedup = 50, seconds = 36000;
    // Options write straight into this state, and the sequence gets the same object; the
    // calibrated ranges printed at the end are read back from it.
    dmx_shared_state st;
    sim::dmx_sim_config simc;
    std::vector<std::pair<int, int>> slots;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        double v = 0;
        // Takes the next argument and moves i past it, so the loop does not see the value as an
        // option. It is false when no argument follows or the text is not a number.
        auto num = [&](double& out) {
            if (!has || !number_arg(argv[++i], out)) return false;
            return true;
        };
        auto text = [&](std::string& out) {
            if (!has) return false;
            out = argv[++i];
            return true;
        };
        bool ok = true;
        // In the chains below, "(x = ..., true)" stores the value only after the range tests
        // before it have passed. For --mode 2.5 the floor test fails, so mode keeps its 1 and ok
        // becomes false. Where num() writes directly into st or simc, a bad value is already
        // stored, but the command ends before it is used.
        if (a == "--profile") ok = text(profile);
        else if (a == "--mode") ok = num(v) && v >= 1 && v == std::floor(v) && (mode = int(v), true);
        else if (a == "--address") ok = num(v) && v >= 1 && v <= 500 && v == std::floor(v) && (address = int(v), true);
        else if (a == "--distance") ok = text(st.R_text);
        else if (a == "--calibration-mode") ok = text(cal_mode);
        else if (a == "--c-step") ok = text(st.C_text);
        else if (a == "--y-step") ok = text(st.y_text);
        else if (a == "--pan-source") ok = text(st.pan_source);
        else if (a == "--tilt-source") ok = text(st.tilt_source);
        else if (a == "--step-source") ok = text(st.step_source);
        else if (a == "--average-source") ok = text(st.average_source);
        else if (a == "--pan-range") ok = num(st.custom_PAN) && st.custom_PAN > 0;
        else if (a == "--tilt-range") ok = num(st.custom_TILT) && st.custom_TILT > 0;
        else if (a == "--step-t") ok = num(st.step_t_custom) && st.step_t_custom > 0 && st.step_t_custom <= 5;
        else if (a == "--calibrated-pan") ok = num(st.calibrated_PAN) && st.calibrated_PAN > 0;
        else if (a == "--calibrated-tilt") ok = num(st.calibrated_TILT) && st.calibrated_TILT > 0;
        else if (a == "--calibrated-step-t") ok = num(st.step_t_cal) && st.step_t_cal > 0 && st.step_t_cal <= 5;
        else if (a == "--average") ok = num(v) && v >= 1 && v == std::floor(v) && (st.average_custom = int(v), true);
        else if (a == "--check-stability") st.check_stability = true;
        else if (a == "--out-of-spot") st.measure_out_spot = true;
        else if (a == "--folder") ok = text(folder);
        else if (a == "--files") ok = text(files_dir);
        else if (a == "--seconds") ok = num(seconds) && seconds > 0;
        else if (a == "--slot") {
            // Splits at the first "=": "1=255" gives slot 1 and value 255. The npos test must
            // precede the substr calls, since the short circuit keeps them from running without a
            // separator. Slots run from 1 to 512, values from 0 to 255, both whole.
            std::string sv;
            ok = text(sv);
            const auto eq = sv.find('=');
            double n = 0, val = 0;
            ok = ok && eq != std::string::npos && number_arg(sv.substr(0, eq).c_str(), n) &&
                 number_arg(sv.substr(eq + 1).c_str(), val) && n >= 1 && n <= 512 && val >= 0 && val <= 255 &&
                 n == std::floor(n) && val == std::floor(val);
            if (ok) slots.push_back({int(n), int(val)});
        } else if (a == "--sim") use_sim = true;
        else if (a == "--speedup") ok = num(speedup) && speedup > 0;
        else if (a == "--pan-error") ok = num(simc.head.pan_range_error);
        else if (a == "--tilt-error") ok = num(simc.head.tilt_range_error);
        else if (a == "--beam-pan-offset") ok = num(simc.head.beam_pan_offset);
        else if (a == "--beam-tilt-offset") ok = num(simc.head.beam_tilt_offset);
        else if (a == "--tau") ok = num(simc.head.tau) && simc.head.tau >= 0;
        else if (a == "--half50") ok = num(simc.head.half50_pan) && simc.head.half50_pan > 0 && (simc.head.half50_tilt = simc.head.half50_pan, true);
        else if (a == "--half10") ok = num(simc.head.half10_pan) && simc.head.half10_pan > 0 && (simc.head.half10_tilt = simc.head.half10_pan, true);
        else if (a == "--spectrometer-pan") ok = num(simc.head.spectrometer_pan);
        else if (a == "--spectrometer-tilt") ok = num(simc.head.spectrometer_tilt);
        else if (a == "--sim-distance") ok = num(simc.head.distance) && simc.head.distance > 0;
        else return usage();
        // a still holds the option's name although i has moved on to its value.
        if (!ok) return fail_line("bad value for " + a);
    }
    if (profile.empty()) return usage();
    st.save_folder = folder;

    stage = "setting up the devices";
    // This one clock goes to the drivers, the simulators and the sequence, so that their timing
    // agrees; with --sim it is scaled by speedup.
    std::shared_ptr<station::clock> clock =
        use_sim ? std::shared_ptr<station::clock>(std::make_shared<scaled_clock>(speedup)) : default_clock_ptr();
    // Declared before g, because the port callbacks given to g refer to this pointer; it is
    // therefore destroyed after g.
    std::unique_ptr<sim::dmx_sim> dmx;
    if (use_sim) dmx = std::make_unique<sim::dmx_sim>(simc, clock);

    glowa_options go;
    go.clock = clock;
    go.db_file = user_local_data_root() / "calibrated_fixtures.json";
    if (use_sim) {
        // Replaces the path of the user's calibrated_fixtures.json set above, so a simulated run
        // does not hand that path to the head driver.
        go.db_file.clear();
        go.list_ports = [&] { return std::vector<port_info>{{"sim-dmx", dmx->vid(), dmx->pid(), "", "dmx"}}; };
        go.open_port = [&](const std::string&, int baud) {
            auto l = dmx->open_memory_link();
            l->set_baud(baud);
            return l;
        };
    }
    ruchoma_glowa g(go);
    // This call returns the error text on failure and nothing on success, so a set value means the
    // profile was refused.
    if (auto err = g.read_gdtf_mode(profile)) return fail_line(profile + ": " + *err);
    g.nr_mode = mode;
    g.dmx_start = address;
    g.read_gdtf_channel();
    if (!g.connect_glowa()) return fail_line("no DMX interface could be opened");
    // The fixed slots go in after the connection and before continuous sending starts, so the
    // stream of frames begins with them already set.
    for (const auto& [n, val] : slots)
        if (!g.set_slot(n, val)) return fail_line("slot " + std::to_string(n) + " cannot be set");
    g.start_contionus_send_frame();

    // The declaration order matters at the end of the function: the driver goes first, then the
    // server, and last the device that the server refers to.
    std::unique_ptr<sim::spectrometer_device> device;
    std::unique_ptr<sim::spectrometer_link_server> server;
    // The two ends of one link: the simulated server gets b and the driver gets a. With the
    // default speedup of 50 the argument is 0.01.
    memory_link_ends ends = make_memory_link_pair(0.5 / speedup);
    spectrometr_options so;
    so.clock = clock;
    so.start_check_loop = false;
    // The spectrometer's calibration files: the station's per-user files folder unless given.
    so.files_folder = files_dir.empty() ? compute_paths(std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                                                        user_local_data_root())
                                              .FILES_DIR
                                        : std::filesystem::path(files_dir);
    if (use_sim) {
        sim::spectrometer_device_config cfg;
        cfg.clock = clock;
        device = std::make_unique<sim::spectrometer_device>(cfg);
        device->set_noise_sigma(0);
        const auto hc = dmx->head().config();
        // Inverse-square law: an i0 of 1000 at a reference distance of 2 gives 250. The callback
        // set next supplies a factor from the simulated head, so the reading can follow where the
        // head points.
        device->set_illuminance(hc.i0 / (hc.reference_distance * hc.reference_distance));
        device->set_illuminance_factor([&] { return dmx->head().illuminance_factor(); });
        server = std::make_unique<sim::spectrometer_link_server>(*device, ends.b, true);
        server->start();
        // Holds back the connection until the driver has its settings; connect() is called
        // explicitly further down. Without --sim this option keeps its default.
        so.connect_at_start = false;
        so.list_ports = [] { return std::vector<port_info>{{"sim-spectrometer", 7045, 1, "TS2D140SIM00000000000000000001", ""}}; };
        so.make_link = [&](const std::string&) -> std::shared_ptr<link> { return ends.a; };
    }
    spectrometr_new driver(so);
    driver.czy_wifi_version = false;
    // The dark model is the installation's, as in the window: the noise-floor estimate takes the
    // lower half of a spectrum that lights every pixel for dark and removes most of the light.
    if (const auto inst = read_add_file(so.files_folder / "Calibration_data" / "add_file.txt"))
        driver.old_dark_method = inst->dark_old_method;
    if (use_sim) driver.connect();
    // Checked for both kinds of run, since the reader port and the sequence are built on this
    // driver.
    if (!driver.czy_connected) return fail_line("no spectrometer is connected");

    glowa_head_port head(g);
    point_reader_port reader(driver, clock);
    std::string last_status, last_window;
    dmx_panel_hooks hooks;
    // Keeps just the latest orange or red status; it becomes the error text when a measurement
    // ends without results.
    hooks.status = [&](const std::string& s, const std::string& colour) {
        if (colour == "orange" || colour == "red") last_status = s;
    };
    // Without a window the text is kept instead. It counts as a failure if the sequence is not
    // running right after its start.
    hooks.information_window = [&](const std::string& s) { last_window = s; };

    nlohmann::ordered_json out;
    // The limit is counted on the shared clock, so in a simulated run it follows scaled time, not
    // wall time.
    const double until = clock->now() + seconds;
    // Advances a sequence until it stops or the limit passes, and returns true if it stopped by
    // itself. It is generic so that calibration and measurement can share it. The 2 ms pause is
    // real time even on a scaled clock, so a higher speedup means more simulated time between
    // steps.
    const auto tick = [&](auto& seq) {
        while (seq.running() && clock->now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            seq.step();
        }
        return !seq.running();
    };
    int status = 0;
    if (what == "calibrate") {
        stage = "calibrating";
        dmx_calibration_options co;
        co.data_folder = folder;
        // Passes the sequence's result to the head driver, which adds the fixture record with the
        // current system time.
        co.store_record = [&](const std::string& path, const std::string& name, double pan, double tilt, double t) {
            return g.add_calibrated_fixture(path, name, std::chrono::system_clock::now(), pan, tilt, t);
        };
        dmx_calibration cal(st, head, reader, hooks, clock, co);
        // An unknown mode text is refused before the calibration starts.
        if (!cal.ustawienia_kalibracji_dmx(cal_mode)) return fail_line("unknown calibration mode: " + cal_mode);
        cal.do_kalibracja_dmx();
        // A message shown while the sequence keeps running does not end the command; one that
        // comes with a sequence that did not start does.
        if (!last_window.empty() && !cal.running()) return fail_line(last_window);
        const bool done = tick(cal);
        const auto [p, t] = head.start_position();
        out["pan_range"] = st.calibrated_PAN;
        out["tilt_range"] = st.calibrated_TILT;
        out["step_t"] = st.step_t;
        out["start_pan"] = p;
        out["start_tilt"] = t;
        out["stored"] = cal.stored();
        // The time limit is tested first, because a sequence cut off while still running has no
        // final outcome to report. The values above are printed in either case.
        if (!done) out["error"] = "time limit reached";
        else if (!cal.aborted().empty()) out["error"] = cal.aborted();
        if (out.contains("error")) status = 1;
    } else {
        stage = "measuring";
        dmx_measurement_options mo;
        mo.wall_time = local_now;
        dmx_measurement m(st, head, reader, hooks, clock, mo);
        m.do_pomiar_dmx();
        if (!last_window.empty() && !m.running()) return fail_line(last_window);
        const bool done = tick(m);
        // Without results the flux members are left out rather than written as null; the folder
        // and the file list are still printed.
        if (m.results()) {
            out["flux"] = m.results()->flux;
            out["flux_50"] = m.results()->flux_50;
            out["flux_10"] = m.results()->flux_10;
        }
        out["folder"] = m.folder().string();
        // ordered_json keeps its members in a vector, so adding another member to out can
        // invalidate this reference. The list must be complete before "error" is added below.
        auto& files = out["files"] = nlohmann::ordered_json::array();
        for (const auto& f : m.files()) files.push_back(f.filename().string());
        if (!done) out["error"] = "time limit reached";
        else if (!m.results()) out["error"] = last_status.empty() ? "the measurement stopped" : last_status;
        if (out.contains("error")) status = 1;
    }
    // Frames stop once the outcome is collected, and the server stops before the device behind it
    // is destroyed.
    g.stop_contionus_send_frame();
    if (server) server->stop();
    std::printf("%s\n", out.dump().c_str());
    // Status 1 goes with an "error" member in the JSON, which is printed in that case too.
    return status;
}

}  // namespace station::cli
