// The measurement end to end on the simulators: the DMX driver and its sender on the simulated
// interface and head, the spectrometer driver and the point reader on the simulated instrument,
// one scaled clock, the tick every 2 ms of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "common/clock.h"
#include "link/memory_link.h"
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
    int requests = 0;
    noting_reader(dmx_reader_port& r, ruchoma_glowa& head) : inner(r), g(head) {}
    bool connected() const override { return inner.connected(); }
    bool request(int average) override {
        asked = g.get_frame();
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

TEST(dmx_measurement_sim, readings_are_the_heads_light_at_the_commanded_directions) {
    test::temp_dir tmp{"dmxsim"};
    auto clock = std::make_shared<scaled_clock>(speedup);
    sim::dmx_sim dmx(sim::dmx_sim_config{}, clock);

    glowa_options go;
    go.db_file = tmp.path() / "calibrated_fixtures.json";
    go.clock = clock;
    go.list_ports = [&] { return std::vector<port_info>{{"sim-dmx", dmx.vid(), dmx.pid(), "", "dmx"}}; };
    go.open_port = [&](const std::string&, int baud) {
        auto l = dmx.open_memory_link();
        l->set_baud(baud);
        return l;
    };
    ruchoma_glowa g(go);
    ASSERT_FALSE(g.read_gdtf_mode(demo_profile).has_value());
    g.read_gdtf_channel();
    ASSERT_TRUE(g.connect_glowa());
    ASSERT_TRUE(g.set_slot(5, 255));  // the profile's dimmer default is 0
    g.start_contionus_send_frame();

    // The instrument sees I / R^2 with R the head's distance: illuminance i0 / R0^2 times the factor.
    const sim::dmx_head_config hc = dmx.head().config();
    station::memory_link_ends ends = station::make_memory_link_pair(0.5 / speedup);
    sim::spectrometer_device_config cfg;
    cfg.clock = clock;
    sim::spectrometer_device device(cfg);
    device.set_noise_sigma(0);
    device.set_illuminance(hc.i0 / (hc.reference_distance * hc.reference_distance));
    device.set_illuminance_factor([&] { return dmx.head().illuminance_factor(); });
    sim::spectrometer_link_server server(device, ends.b, true);
    server.start();
    spectrometr_options so;
    so.clock = clock;
    so.files_folder = std::string(STATION_SOURCE_DATA) + "/files";
    so.connect_at_start = false;
    so.start_check_loop = false;
    so.list_ports = [] { return std::vector<port_info>{{"/dev/sim-spectrometer", 7045, 1, "TS2D140SIM00000000000000000001", ""}}; };
    so.make_link = [&](const std::string&) -> std::shared_ptr<link> { return ends.a; };
    spectrometr_new driver(so);
    driver.czy_wifi_version = false;
    driver.connect();
    ASSERT_TRUE(driver.czy_connected.load());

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
    while (m.running() && clock->now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m.step();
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
    // The instrument's lx per unit of set illuminance is its own; one scale for the whole run,
    // taken at the start reading, must carry every other reading within 1 %.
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
    for (std::size_t k = 0; k < reader.E.size(); ++k)
        EXPECT_NEAR(reader.E[k], scale * factors[k], 0.01 * scale * factors[k] + 0.002) << "reading " << k;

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

    g.stop_contionus_send_frame();
    server.stop();
}

}  // namespace
}  // namespace station
