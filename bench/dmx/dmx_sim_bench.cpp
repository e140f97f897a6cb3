// Real time of the moving-head sequences against the simulators on a 50x clock, ticked every 2 ms
// of real time: a whole "With Centr and Speed" calibration of the demo head, then a 4-plane
// (C step 90) measurement with a gamma step of 1 degree on the calibrated ranges. One iteration;
// the figures are the counters (real seconds, simulated seconds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/clock.h"
#include "common/settings_files.h"
#include "link/memory_link.h"
#include "sequences/dmx_calibration.h"
#include "sequences/dmx_measurement.h"
#include "sequences/dmx_ports.h"
#include "sim/dmx_sim.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace {

using namespace station;

constexpr double speedup = 50.0;

struct rig {
    std::shared_ptr<scaled_clock> clock = std::make_shared<scaled_clock>(speedup);
    sim::dmx_sim dmx;
    std::unique_ptr<ruchoma_glowa> g;
    memory_link_ends ends = make_memory_link_pair(0.5 / speedup);
    std::unique_ptr<sim::spectrometer_device> device;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<spectrometr_new> driver;

    static sim::dmx_sim_config config(const sim::dmx_head_config& h) {
        sim::dmx_sim_config c;
        c.head = h;
        return c;
    }
    rig(const std::filesystem::path& dir, const sim::dmx_head_config& hc) : dmx(config(hc), clock) {
        glowa_options go;
        go.db_file = dir / "calibrated_fixtures.json";
        go.clock = clock;
        go.list_ports = [this] { return std::vector<port_info>{{"sim-dmx", dmx.vid(), dmx.pid(), "", "dmx"}}; };
        go.open_port = [this](const std::string&, int baud) {
            auto l = dmx.open_memory_link();
            l->set_baud(baud);
            return l;
        };
        g = std::make_unique<ruchoma_glowa>(go);
        sim::spectrometer_device_config cfg;
        cfg.clock = clock;
        device = std::make_unique<sim::spectrometer_device>(cfg);
        device->set_noise_sigma(0);
        device->set_illuminance(1.0);
        device->set_illuminance_factor([this] { return dmx.head().illuminance_lx(); });
        server = std::make_unique<sim::spectrometer_link_server>(*device, ends.b, true);
        server->start();
        spectrometr_options so;
        so.clock = clock;
        so.files_folder = std::string(STATION_SOURCE_DATA) + "/files";
        so.connect_at_start = false;
        so.start_check_loop = false;
        so.list_ports = [] {
            return std::vector<port_info>{{"/dev/sim-spectrometer", 7045, 1, "TS2D140SIM00000000000000000001", ""}};
        };
        so.make_link = [this](const std::string&) -> std::shared_ptr<station::link> { return ends.a; };
        driver = std::make_unique<spectrometr_new>(so);
        driver->czy_wifi_version = false;
        if (const auto inst = read_add_file(so.files_folder / "Calibration_data" / "add_file.txt"))
            driver->old_dark_method = inst->dark_old_method;
    }
    ~rig() {
        g->stop_contionus_send_frame();
        server->stop();
    }
    // Lit, aimed a little off the spectrometer, settled there.
    bool start(const sim::dmx_head_config& h) {
        if (g->read_gdtf_mode(std::string(STATION_TEST_DATA) + "/dmx/Station@Demo_Head.gdtf")) return false;
        g->read_gdtf_channel();
        if (!g->connect_glowa() || !g->set_slot(5, 255)) return false;
        const double pan_range = h.profile_pan_range * (1 + h.pan_range_error);
        const double tilt_range = h.profile_tilt_range * (1 + h.tilt_range_error);
        const double pan = h.spectrometer_pan + 1.2, tilt = h.spectrometer_tilt - 0.7;
        if (!g->set_pan_tilt(std::nearbyint((pan / pan_range + 0.5) * 65535),
                             std::nearbyint((tilt / tilt_range + 0.5) * 65535)))
            return false;
        g->start_contionus_send_frame();
        driver->connect();
        clock->sleep(5);
        return driver->czy_connected.load();
    }
    template <class Seq>
    bool run(Seq& seq, double sim_seconds) {
        const double limit = clock->now() + sim_seconds;
        while (seq.running() && clock->now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            seq.step();
        }
        return !seq.running();
    }
};

void BM_dmx_sequences_on_the_simulators(benchmark::State& st) {
    const auto dir = std::filesystem::temp_directory_path() / "bench_dmx_sim";
    double cal_real = 0, cal_sim = 0, meas_real = 0, meas_sim = 0;
    for (auto _ : st) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        sim::dmx_head_config hc;
        hc.spectrometer_pan = -100;
        hc.spectrometer_tilt = -90;
        rig r(dir, hc);
        if (!r.start(hc)) {
            st.SkipWithError("the simulators did not start");
            break;
        }
        glowa_head_port head(*r.g);
        point_reader_port reader(*r.driver, r.clock);
        dmx_shared_state s;
        s.save_folder = dir;
        s.R_text = "5";
        dmx_calibration_options co;
        co.data_folder = dir;
        co.store_record = [](const std::string&, const std::string&, double, double, double) { return true; };
        dmx_calibration cal(s, head, reader, {}, r.clock, co);
        cal.ustawienia_kalibracji_dmx("With Centr and Speed");
        auto t0 = std::chrono::steady_clock::now();
        double s0 = r.clock->now();
        cal.do_kalibracja_dmx();
        if (!r.run(cal, 4000) || !cal.stored()) {
            st.SkipWithError("the calibration did not end with a record");
            break;
        }
        cal_real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cal_sim = r.clock->now() - s0;

        s.C_text = "90";
        s.y_text = "1";
        s.pan_source = s.tilt_source = s.step_source = "From Calibration";
        dmx_measurement m(s, head, reader, {}, r.clock);
        t0 = std::chrono::steady_clock::now();
        s0 = r.clock->now();
        m.do_pomiar_dmx();
        if (!r.run(m, 4000) || !m.results()) {
            st.SkipWithError("the measurement did not end with results");
            break;
        }
        meas_real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        meas_sim = r.clock->now() - s0;
    }
    std::filesystem::remove_all(dir);
    st.counters["calibration_real_s"] = cal_real;
    st.counters["calibration_sim_s"] = cal_sim;
    st.counters["measurement_real_s"] = meas_real;
    st.counters["measurement_sim_s"] = meas_sim;
}
BENCHMARK(BM_dmx_sequences_on_the_simulators)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
