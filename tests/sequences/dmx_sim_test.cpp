// The measurement end to end on the simulators: the DMX driver and its sender on the simulated
// interface and head, the spectrometer driver and the point reader on the simulated instrument,
// one scaled clock, the tick every 2 ms of real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/settings_files.h"
#include "link/memory_link.h"
#include "photometry/dmx_analysis.h"
#include "photometry/ies.h"
#include "sequences/dmx_calibration.h"
#include "sequences/dmx_measurement.h"
#include "sequences/dmx_ports.h"
#include "sim/dmx_sim.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"
#include "support/temp_dir.h"

namespace station {
namespace {

constexpr double speedup = 50.0;
const std::string demo_profile = std::string(STATION_TEST_DATA) + "/dmx/Station@Demo_Head.gdtf";

// Notes the frame each reading was requested at.
struct noting_reader final : dmx_reader_port {
    dmx_reader_port& inner;
    ruchoma_glowa& g;
    dmx_frame asked{};
    std::vector<dmx_frame> frames;  // the frame of each reading taken
    std::vector<double> E;
    std::vector<dmx_frame> requested;  // the frame of every request, repeats included
    int requests = 0;
    noting_reader(dmx_reader_port& r, ruchoma_glowa& head) : inner(r), g(head) {}
    bool connected() const override { return inner.connected(); }
    bool request(int average) override {
        asked = g.get_frame();
        requested.push_back(asked);
        ++requests;
        return inner.request(average);
    }
    std::optional<dmx_reading> poll() override {
        auto r = inner.poll();
        if (r && r->E >= 0) {
            frames.push_back(asked);
            E.push_back(r->E);
        }
        return r;
    }
    void cancel() override { inner.cancel(); }
    void reconnect() override { inner.reconnect(); }
    void auto_time(long l) override { inner.auto_time(l); }
    double integration_time_us() const override { return inner.integration_time_us(); }
    long stability_auto_time() override { return inner.stability_auto_time(); }
    void set_integration_time(long us) override { inner.set_integration_time(us); }
    std::vector<double> stability_spectrum() override { return inner.stability_spectrum(); }
    double y_of(const std::vector<double>& v) const override { return inner.y_of(v); }
};

// The DMX interface and head, the spectrometer and both drivers on one scaled clock.
struct sim_rig {
    std::shared_ptr<scaled_clock> clock;
    sim::dmx_sim dmx;
    std::unique_ptr<ruchoma_glowa> g;
    station::memory_link_ends ends;
    std::unique_ptr<sim::spectrometer_device> device;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<spectrometr_new> driver;

    sim_rig(const std::filesystem::path& dir, const sim::dmx_head_config& head, double k = speedup)
        : clock(std::make_shared<scaled_clock>(k)), dmx(config_with(head), clock),
          ends(station::make_memory_link_pair(0.5 / k)) {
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
        // The instrument sees I / R^2 with R the head's distance, as the simulator process wires it.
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
        so.make_link = [this](const std::string&) -> std::shared_ptr<link> { return ends.a; };
        driver = std::make_unique<spectrometr_new>(so);
        driver->czy_wifi_version = false;
        // The demo installation's dark model (its simulated dark follows the linear one).
        const auto inst = read_add_file(so.files_folder / "Calibration_data" / "add_file.txt");
        EXPECT_TRUE(inst.ok());
        if (inst) driver->old_dark_method = inst->dark_old_method;
    }
    ~sim_rig() {
        g->stop_contionus_send_frame();
        server->stop();
    }
    static sim::dmx_sim_config config_with(const sim::dmx_head_config& h) {
        sim::dmx_sim_config c;
        c.head = h;
        return c;
    }
    // Profile, interface, lit head aimed (pan, tilt true mechanical degrees), spectrometer.
    void start(double pan, double tilt) {
        ASSERT_FALSE(g->read_gdtf_mode(demo_profile).has_value());
        g->read_gdtf_channel();
        ASSERT_TRUE(g->connect_glowa());
        ASSERT_TRUE(g->set_slot(5, 255));  // the profile's dimmer default is 0
        const auto h = dmx.head().config();
        const double pan_range = h.profile_pan_range * (1 + h.pan_range_error);
        const double tilt_range = h.profile_tilt_range * (1 + h.tilt_range_error);
        ASSERT_TRUE(g->set_pan_tilt(std::nearbyint((pan / pan_range + 0.5) * 65535),
                                    std::nearbyint((tilt / tilt_range + 0.5) * 65535)));
        g->start_contionus_send_frame();
        driver->connect();
        ASSERT_TRUE(driver->czy_connected.load());
    }
    template <class Seq>
    bool run(Seq& seq, double sim_seconds, const std::function<void()>& each = {}) {
        const double limit = clock->now() + sim_seconds;
        while (seq.running() && clock->now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            seq.step();
            if (each) each();
        }
        return !seq.running();
    }
};

// Without faults, and with the spectrometer silent for 12 s in the middle of the first plane: the
// reading is asked again at the same position and no point is lost.
TEST(dmx_measurement_sim, readings_are_the_heads_light_at_the_commanded_directions) {
  for (const double silent_for : {0.0, 12.0}) {
    SCOPED_TRACE("silent for " + std::to_string(silent_for) + " s");
    test::temp_dir tmp{"dmxsim"};
    // Tilted up by 45 degrees, every gamma to 90 of the C90/C270 planes stays within the tilt range.
    sim::dmx_head_config hc;
    hc.spectrometer_tilt = -45;
    sim_rig rig(tmp.path(), hc);
    ASSERT_NO_FATAL_FAILURE(rig.start(hc.spectrometer_pan, hc.spectrometer_tilt));
    auto& clock = rig.clock;
    ruchoma_glowa& g = *rig.g;
    spectrometr_new& driver = *rig.driver;

    glowa_head_port head(g);
    point_reader_port points(driver, clock);
    noting_reader reader(points, g);
    dmx_shared_state st;
    st.save_folder = tmp.path();
    st.R_text = "5";
    st.C_text = "90";
    st.y_text = "10";
    st.pan_source = st.tilt_source = "From GDTF";
    st.measure_out_spot = true;
    dmx_panel_hooks hooks;
    std::vector<std::string> statuses;
    hooks.status = [&](const std::string& s, const std::string&) { statuses.push_back(s); };
    dmx_measurement m(st, head, reader, hooks, clock);

    const auto t0 = std::chrono::steady_clock::now();
    m.do_pomiar_dmx();
    const double limit = clock->now() + 1200;
    // The instrument goes quiet once a few readings are in (the start reading and two of C0).
    double silent_since = -1;
    std::size_t readings_before = 0;
    int requests_before = 0;
    while (m.running() && clock->now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m.step();
        if (silent_for > 0 && silent_since < 0 && reader.E.size() >= 3) {
            silent_since = clock->now();
            readings_before = reader.E.size();
            requests_before = reader.requests;
            rig.device->faults().update([](auto& f) { f.silent = true; });
        } else if (silent_since >= 0 && clock->now() - silent_since >= silent_for) {
            rig.device->faults().clear();
            silent_since = 1e300;
        }
        // The station's connection check finds the instrument again once it answers.
        if (!driver.czy_connected) driver.connect();
    }
    if (silent_for > 0) {
        ASSERT_GT(silent_since, 1e299) << "the fault was never set or never cleared";
        // The reading pending in the silence is asked again at its own position, and the next
        // reading taken is that point's.
        ASSERT_GT(reader.requested.size(), std::size_t(requests_before) + 1);
        const dmx_frame lost = reader.requested[std::size_t(requests_before)];
        EXPECT_EQ(reader.requested[std::size_t(requests_before) + 1], lost) << "asked again elsewhere";
        ASSERT_GT(reader.frames.size(), readings_before);
        EXPECT_EQ(reader.frames[readings_before], lost) << "the next reading is not the lost point's";
    }
    const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(m.running()) << "state " << m.state();
    ASSERT_TRUE(m.results());
    RecordProperty("real_seconds", std::to_string(real_s));
    std::cout << "4-plane 10-degree measurement at " << speedup << "x: " << real_s << " s real\n";

    // A second head, settled at each noted frame, gives the light the first one should have shown.
    auto still = std::make_shared<scaled_clock>(1e9);
    sim::dmx_head truth(hc, still);
    ASSERT_EQ(reader.frames.size(), reader.E.size());
    ASSERT_GE(reader.E.size(), 1u + 4 * 10);
    std::cout << reader.requests << " requests for " << reader.E.size() << " readings\n";
    // The head is lit at the start position.
    EXPECT_GT(reader.E[0], 10);
    double lit = 0;
    for (double e : reader.E) lit += e > 1;
    EXPECT_GT(lit, 8);
    // The readings are the head's lx: the start reading's scale is 1 within the demo instrument's
    // calibration, and it carries every other reading within 1 %.
    std::vector<double> factors;
    for (std::size_t k = 0; k < reader.E.size(); ++k) {
        sim::dmx_packet p{};
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(std::clamp(reader.frames[k][i], 0, 255));
        truth.frame(p, 513);
        still->sleep(1e6);
        factors.push_back(truth.illuminance_factor());
    }
    ASSERT_GT(factors[0], 0.5);
    const double scale = reader.E[0] / factors[0];
    EXPECT_NEAR(scale, hc.i0 / (hc.reference_distance * hc.reference_distance), 0.02 * hc.i0 / 25);
    for (std::size_t k = 0; k < reader.E.size(); ++k)
        // At the 1 s time limit the linear dark's 4 % over-correction takes up to 0.13 lx off.
        EXPECT_NEAR(reader.E[k], scale * factors[k], 0.01 * scale * factors[k] + 0.15) << "reading " << k;

    // Intensities E R^2 of every plane, C0 / C180 / C90 / C270 in that order.
    const dmx_results& r = *m.results();
    ASSERT_EQ(r.intensity.size(), 4u);
    EXPECT_EQ(r.intensity[1].plane_c(), 180);
    EXPECT_EQ(r.intensity[2].plane_c(), 90);
    for (const plane_group& grp : r.intensity) EXPECT_EQ(grp.size(), 10u);
    EXPECT_NEAR(r.intensity[0].value[0], reader.E[1] * 25, 0.06);
    EXPECT_GT(r.flux, 100);
    EXPECT_TRUE(std::filesystem::exists(m.folder() / "custom_center__IXYZ.ies"));
    EXPECT_TRUE(std::filesystem::exists(m.folder() / "custom_center__I.ldt"));
  }
}


// Tilt 0 points the beam up the pan axis; pan +180 with tilt mirrored through the zenith shows the
// spectrometer the same light, and level with the head the beam sits at tilt -90 / +90.
TEST(dmx_head_geometry, tilt_is_measured_from_the_pan_axis) {
    auto still = std::make_shared<scaled_clock>(1e9);
    sim::dmx_head_config hc;
    hc.beam_pan_offset = hc.beam_tilt_offset = 0;
    hc.spectrometer_pan = -100;
    hc.spectrometer_tilt = -90;
    sim::dmx_head head(hc, still);
    const double pan_range = hc.profile_pan_range * (1 + hc.pan_range_error);
    const double tilt_range = hc.profile_tilt_range * (1 + hc.tilt_range_error);
    const auto at = [&](double pan, double tilt) {
        sim::dmx_packet p{};
        const auto put = [&](int coarse, double angle, double range) {
            const int v = int(std::lround((angle / range + 0.5) * 65535));
            p[std::size_t(coarse)] = std::uint8_t(v >> 8);
            p[std::size_t(coarse + 1)] = std::uint8_t(v & 255);
        };
        put(hc.pan_coarse, pan, pan_range);
        put(hc.tilt_coarse, tilt, tilt_range);
        p[std::size_t(hc.dimmer)] = 255;
        head.frame(p, 513);
        still->sleep(1e6);
        return std::pair{head.illuminance_factor(), head.truth().beam_axis_error};
    };
    struct row {
        double pan, tilt, axis_error;
    };
    // 16-bit rounding leaves a few thousandths of a degree.
    for (const row c : {row{-100, -90, 0}, row{80, 90, 0}, row{-100, -80, 10}, row{80, 80, 10}, row{-100, 0, 90},
                        row{37, 0, 90}, row{-100, 90, 180}, row{-90, -90, 10}}) {
        const auto [factor, err] = at(c.pan, c.tilt);
        EXPECT_NEAR(err, c.axis_error, 0.01) << c.pan << "/" << c.tilt;
        const double want = c.axis_error > 90 ? 0 : sim::dmx_head::relative_intensity(hc, 0, c.axis_error);
        if (c.pan == -90) {  // off in pan only
            EXPECT_NEAR(factor, sim::dmx_head::relative_intensity(hc, c.axis_error, 0), 1e-3);
        } else if (c.axis_error < 90) {
            EXPECT_NEAR(factor, want, 1e-3) << c.pan << "/" << c.tilt;
        }
    }
}

// A calibration run against the simulators with the head aimed roughly at the spectrometer.
struct calibration_run {
    bool done = false, stored = false;
    std::string aborted;
    double pan_range = 0, tilt_range = 0, step_t = 0, beam_axis_error = 0;
    std::vector<std::string> red, speed_log;
};

using after_calibration = std::function<void(sim_rig&, dmx_shared_state&, dmx_head_port&, dmx_reader_port&)>;

calibration_run calibrate(const sim::dmx_head_config& hc, const std::string& mode,
                          const std::function<void(sim_rig&, double)>& during = {},
                          const after_calibration& after = {}) {
    calibration_run out;
    test::temp_dir tmp{"dmxcal"};
    sim_rig rig(tmp.path(), hc);
    // The operator's aim is a degree or so off, and the beam sits off the mechanical zero.
    rig.start(hc.spectrometer_pan + 1.2, hc.spectrometer_tilt - 0.7);
    if (::testing::Test::HasFatalFailure()) return out;
    // ... and waits until the head is there.
    const double aimed = rig.clock->now() + 600;
    for (;;) {
        const auto t = rig.dmx.head().truth();
        if (std::abs(t.pan - t.pan_target) < 0.01 && std::abs(t.tilt - t.tilt_target) < 0.01) break;
        if (rig.clock->now() > aimed) {
            ADD_FAILURE() << "the head does not reach the aimed position";
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    glowa_head_port head(*rig.g);
    point_reader_port reader(*rig.driver, rig.clock);
    dmx_shared_state st;
    st.save_folder = tmp.path();
    st.R_text = "5";
    dmx_panel_hooks hooks;
    hooks.status = [&](const std::string& s, const std::string& colour) {
        if (colour == "red" && (out.red.empty() || out.red.back() != s)) out.red.push_back(s);
    };
    hooks.message = [&](const std::string& s) {
        if (s.rfind("6. TIME STEP", 0) == 0 || s.rfind("6.STEP TIME", 0) == 0 || s.rfind("6. Number", 0) == 0)
            out.speed_log.push_back(s);
    };
    dmx_calibration_options co;
    co.data_folder = tmp.path();
    co.store_record = [](const std::string&, const std::string&, double, double, double) { return true; };
    dmx_calibration cal(st, head, reader, hooks, rig.clock, co);
    EXPECT_TRUE(cal.ustawienia_kalibracji_dmx(mode));
    const auto t0 = std::chrono::steady_clock::now();
    const double sim_t0 = rig.clock->now();
    cal.do_kalibracja_dmx();
    out.done = rig.run(cal, 4000, [&] {
        if (during) during(rig, rig.clock->now() - sim_t0);
    });
    std::cout << mode << " (tau " << hc.tau << " s): " << rig.clock->now() - sim_t0 << " s simulated, "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s real at "
              << speedup << "x, state " << cal.state() << "\n";
    out.aborted = cal.aborted();
    out.stored = cal.stored();
    out.pan_range = st.calibrated_PAN;
    out.tilt_range = st.calibrated_TILT;
    out.step_t = st.step_t;
    // Time per point of each pass, from the speed log.
    bool times = false;
    for (const auto& row : st.csv_kal_szybkosci) {
        if (!row.empty() && row[0] == "OKRESLENIE KORKU CZASOWEGO POMIARU") times = false;
        if (times && row.size() == 2) out.speed_log.push_back("step " + row[0] + " s: " + row[1] + " ms per point");
        if (!row.empty() && row[0] == "CZASY POMIAROW") times = true;
    }
    // The head settles at the start position the calibration left.
    rig.clock->sleep(5);
    out.beam_axis_error = rig.dmx.head().truth().beam_axis_error;
    if (after) after(rig, st, head, reader);
    std::cout << "  pan range " << out.pan_range << ", tilt range " << out.tilt_range << ", step_t " << out.step_t
              << " s, beam axis " << out.beam_axis_error << " deg off\n";
    for (const auto& line : out.speed_log) std::cout << "  " << line << "\n";
    return out;
}

sim::dmx_head_config demo_head() {
    sim::dmx_head_config hc;
    // Mounted so that the spectrometer is 100 degrees off the pan middle: room for the full turn.
    hc.spectrometer_pan = -100;
    hc.spectrometer_tilt = -90;
    return hc;
}

TEST(dmx_calibration_sim, centre_and_speed_find_the_true_ranges_and_the_beam_axis) {
    const sim::dmx_head_config hc = demo_head();
    const calibration_run r = calibrate(hc, "With Centr and Speed");
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.aborted, "");
    EXPECT_TRUE(r.stored);
    EXPECT_NEAR(r.pan_range, hc.profile_pan_range * (1 + hc.pan_range_error), 1.0);
    EXPECT_NEAR(r.tilt_range, hc.profile_tilt_range * (1 + hc.tilt_range_error), 1.0);
    EXPECT_LE(r.beam_axis_error, 0.15);
    EXPECT_TRUE(r.red.empty());
}

TEST(dmx_calibration_sim, the_settle_time_follows_the_heads_lag) {
    struct row {
        double tau, shortest, longest;
    };
    // The passes step the head in equal moves, one reading apart; a lagging head then trails the
    // commanded angle by an offset that grows as the settle time shrinks. A reading (exposure up to
    // the 1 s auto-time limit on the beam's flank, trial frames, the frame's transfer) lasts
    // 0.3 ... 1.4 s, so at tau 2 s even the 0.0625 s pass differs from the 1 s baseline by only
    // 5 ... 7 % on the mean and 12 ... 18 % at one angle, on the rule's 5 % / 25 % limits: the step
    // chosen is 0.0625 ... 0.25 s as the readings' timing falls, and never 1 s. Only a head
    // slower than the baseline's whole cycle (tau 8 s: 40 % at one angle) keeps 1 s.
    for (const row c : {row{0.01, 0.0625, 0.0625}, row{2.0, 0.0625, 0.5}, row{8.0, 1.0, 1.0}}) {
        sim::dmx_head_config hc = demo_head();
        hc.tau = c.tau;
        const calibration_run r = calibrate(hc, "With Speed");
        ASSERT_TRUE(r.done) << "tau " << c.tau;
        EXPECT_EQ(r.aborted, "") << "tau " << c.tau;
        EXPECT_TRUE(r.stored) << "tau " << c.tau;
        EXPECT_GE(r.step_t, c.shortest) << "tau " << c.tau;
        EXPECT_LE(r.step_t, c.longest) << "tau " << c.tau;
    }
}


// The DMX interface pulled for 5 s during the coarse centring, the spectrometer for 5 s during
// the tilt scale: red texts, and the calibration goes on to the same result.
TEST(dmx_calibration_sim, pulled_devices_are_waited_for_and_the_result_holds) {
    const sim::dmx_head_config hc = demo_head();
    enum { before, dmx_out, dmx_back, spec_out, spec_back } phase = before;
    const calibration_run r = calibrate(hc, "With Centr and Speed", [&](sim_rig& rig, double t) {
        if (phase == before && t > 60) {
            rig.dmx.unplug();
            phase = dmx_out;
        } else if (phase == dmx_out && t > 65) {
            rig.dmx.plug();
            phase = dmx_back;
        } else if (phase == dmx_back && t > 900) {
            rig.ends.a->pair().break_link();
            phase = spec_out;
        } else if (phase == spec_out && t > 905) {
            rig.ends.a->pair().mend();
            phase = spec_back;
        }
        // The station's connection check finds the instrument again once it answers.
        if (phase == spec_back && !rig.driver->czy_connected) rig.driver->connect();
    });
    ASSERT_TRUE(r.done);
    EXPECT_EQ(phase, spec_back);
    EXPECT_EQ(r.aborted, "");
    EXPECT_TRUE(r.stored);
    EXPECT_NEAR(r.pan_range, hc.profile_pan_range * (1 + hc.pan_range_error), 1.0);
    EXPECT_NEAR(r.tilt_range, hc.profile_tilt_range * (1 + hc.tilt_range_error), 1.0);
    EXPECT_LE(r.beam_axis_error, 0.15);
    const auto has = [&](const std::string& s) { return std::find(r.red.begin(), r.red.end(), s) != r.red.end(); };
    EXPECT_TRUE(has("Error comunication with USB-DMX converter.Waiting for reconnect."));
    EXPECT_TRUE(has("Error comunication with spectrometer.Waiting  for reconnect."));
}

// The model's intensity (cd) in plane C at gamma, both about the beam axis.
double true_intensity(const sim::dmx_head_config& hc, double c, double gamma) {
    constexpr double d = 3.14159265358979323846 / 180;
    const double x = std::sin(gamma * d) * std::cos(c * d), y = std::cos(gamma * d), z = std::sin(gamma * d) * std::sin(c * d);
    if (y <= 0) return 0;
    return hc.i0 * sim::dmx_head::relative_intensity(hc, std::atan2(x, y) / d, std::atan2(z, std::hypot(x, y)) / d);
}

// Gamma of the first falling crossing of a fraction of a group's first value, interpolated.
double half_gamma(const plane_group& g, double fraction = 0.5) {
    const double half = fraction * g.value[0];
    for (std::size_t k = 1; k < g.size(); ++k)
        if (g.value[k] <= half && g.value[k - 1] > half)
            return g.gamma[k - 1] + (g.value[k - 1] - half) / (g.value[k - 1] - g.value[k]) * (g.gamma[k] - g.gamma[k - 1]);
    return 0;
}

// Gamma of the first falling crossing of a fraction of one plane's gamma-0 value as the station's
// reader gives it back from a written file.
double half_gamma(const ies::ies_file& f, std::size_t plane, double fraction) {
    plane_group g;
    g.gamma = f.gamma_angles;
    g.value = f.candela.at(plane);
    return half_gamma(g, fraction);
}

// Calibrated, then measured with C step 45 and gamma step 1 on the calibration's (or the
// profile's) ranges; the fluxes against the same rule on the model's intensities at the same
// directions. The instrument's lx per set lx is its own: one scale from the gamma-0 reading.
TEST(dmx_calibration_sim, a_measurement_on_the_calibrated_ranges_gives_the_models_fluxes) {
    sim::dmx_head_config hc = demo_head();
    // Half angles off the gamma grid, so that no zone sits on the 50 % or 10 % line.
    hc.half50_pan = 10.4;
    hc.half10_pan = 17.3;
    hc.half50_tilt = 12.6;
    hc.half10_tilt = 21.4;
    for (const std::string source : {"From Calibration", "From GDTF"}) {
        std::optional<dmx_results> got;
        std::optional<ies::ies_file> written;
        const calibration_run r = calibrate(hc, "With Centr and Speed", {},
                                            [&](sim_rig& rig, dmx_shared_state& st, dmx_head_port& head,
                                                dmx_reader_port& reader) {
            st.R_text = "5";
            st.C_text = "45";
            st.y_text = "1";
            st.pan_source = st.tilt_source = source;
            st.step_source = "From Calibration";
            dmx_measurement m(st, head, reader, {}, rig.clock);
            const auto t0 = std::chrono::steady_clock::now();
            m.do_pomiar_dmx();
            EXPECT_TRUE(rig.run(m, 4000)) << "state " << m.state();
            std::cout << "8-plane 1-degree measurement (" << source << ") at " << speedup << "x: "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s real\n";
            if (m.results()) got = *m.results();
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(m.folder(), ec)) {
                const std::string n = e.path().filename().string();
                if (n.size() > 7 && n.compare(n.size() - 7, 7, "__I.ies") == 0) {
                    auto f = ies::read_file(e.path());
                    EXPECT_TRUE(f.ok()) << n;
                    if (f) written = std::move(f).value();
                }
            }
        });
        ASSERT_TRUE(r.stored) << source;
        ASSERT_TRUE(got) << source;
        ASSERT_EQ(got->intensity.size(), 8u) << source;
        analysis_list model = got->intensity;
        for (plane_group& g : model)
            for (std::size_t k = 0; k < g.size(); ++k) g.value[k] = true_intensity(hc, g.plane_c(), g.gamma[k]);
        const lid_analysis want = analiza_wynikow_dmx(model);
        const double k = got->intensity[0].value[0] / hc.i0;
        ASSERT_GT(k, 0) << source;
        std::cout << "  " << source << ": flux " << got->flux / k << " / " << want.flux << ", 50 % " << got->flux_50 / k
                  << " / " << want.flux_50 << ", 10 % " << got->flux_10 / k << " / " << want.flux_10 << " lm\n";
        const auto c90 = std::find_if(got->intensity.begin(), got->intensity.end(),
                                      [](const plane_group& g) { return g.plane_c() == 90; });
        ASSERT_NE(c90, got->intensity.end()) << source;
        const double h90 = half_gamma(*c90), h0 = half_gamma(got->intensity[0]);
        const double f90 = half_gamma(*c90, 0.1), f0 = half_gamma(got->intensity[0], 0.1);
        std::cout << "  C0 half angles " << h0 << " / " << f0 << ", C90 " << h90 << " / " << f90 << "\n";
        if (source == "From Calibration") {
            // The readings are the head's own lx, so the intensities are its candela.
            EXPECT_NEAR(k, 1.0, 0.03);
            EXPECT_NEAR(got->flux / k, want.flux, 0.01 * want.flux);
            EXPECT_NEAR(got->flux_50 / k, want.flux_50, 0.02 * want.flux_50);
            EXPECT_NEAR(got->flux_10 / k, want.flux_10, 0.02 * want.flux_10);
            // Beam and field angles (twice these) within 0.3 degrees.
            EXPECT_NEAR(h90, hc.half50_tilt, 0.15);
            EXPECT_NEAR(h0, hc.half50_pan, 0.15);
            EXPECT_NEAR(f90, hc.half10_tilt, 0.15);
            EXPECT_NEAR(f0, hc.half10_pan, 0.15);
            // The same from the 2002 file read back: per plane pair (C, C + 180) the full beam (50 %)
            // and field (10 %) angles within 0.3 degrees of the model's, each plane's half within 0.15.
            ASSERT_TRUE(written) << "no __I.ies file";
            ASSERT_EQ(written->c_angles.size(), 8u);
            ASSERT_EQ(written->candela.size(), 8u);
            for (std::size_t i = 0; i < 4; ++i) {
                const double c = written->c_angles[i];
                ASSERT_DOUBLE_EQ(written->c_angles[i + 4], c + 180);
                // Along C0/C180 the beam opens in pan, along C90/C270 in tilt, between both on the diagonals.
                plane_group along;
                along.gamma = written->gamma_angles;
                for (double gm : along.gamma) along.value.push_back(true_intensity(hc, c, gm));
                for (const double fraction : {0.5, 0.1}) {
                    const double want = half_gamma(along, fraction);
                    const double a = half_gamma(*written, i, fraction), b = half_gamma(*written, i + 4, fraction);
                    EXPECT_NEAR(a + b, 2 * want, 0.3) << "C" << c << " at " << fraction;
                    EXPECT_NEAR(a, want, 0.15) << "C" << c << " at " << fraction;
                    EXPECT_NEAR(b, want, 0.15) << "C" << c + 180 << " at " << fraction;
                }
            }
        } else {
            // The profile's tilt range is 4.8 % short: each commanded gamma tilts that much further.
            EXPECT_NEAR(h90, hc.half50_tilt / (1 + hc.tilt_range_error), 0.15);
            EXPECT_NEAR(f90, hc.half10_tilt / (1 + hc.tilt_range_error), 0.15);
        }
    }
}

}  // namespace
}  // namespace station
