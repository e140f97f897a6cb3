// The whole light path: the goniometer driver turns the simulated goniometer, whose luminaire
// lights the simulated spectrometer, and the spectrometer driver measures the illuminance.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "colorimetry/functions.h"
#include "common/clock.h"
#include "goniometer/new_goniometr.h"
#include "link/memory_link.h"
#include "sim/goniometer_light.h"
#include "sim/goniometer_sim.h"
#include "sim/spectrometer_demo.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace station {
namespace {

bool wait_for(const std::function<bool()>& pred, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

struct light_chain : ::testing::Test {
    void SetUp() override {
        // The spectrometer on a scaled clock over an in-memory link.
        sim::spectrometer_device_config cfg;
        cfg.clock = clock;
        cfg.fast = true;
        meter = std::make_unique<sim::spectrometer_device>(cfg);
        meter->set_illuminance(500);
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
        o.make_link = [this](const std::string&) -> std::shared_ptr<link> { return ends.a; };
        spectrometer = std::make_unique<spectrometr_new>(o);
        spectrometer->czy_wifi_version = false;
        spectrometer->connect();
        ASSERT_TRUE(spectrometer->czy_connected.load());
        // A broad spectrum has no dark pixels for the noise-floor estimate.
        spectrometer->old_dark_method = true;

        // The goniometer in real time, its luminaire a Lambert source aimed at gamma 0.
        light.set_shape(sim::luminaire_shape::lambert);
        light.couple(*meter);
        goniometr_options g;
        g.list_ports = [] { return std::vector<port_info>{{"gonio-sim", 0x10C4, 0xEA60, "0001", "goniometer"}}; };
        g.make_link = [this](const std::string&) { return gsim.open_memory_link(0.1); };
        gonio = std::make_unique<new_goniometr>(g);
        gonio->connect();
        ASSERT_TRUE(wait_for([&] { return gonio->czy_connected.load(); }));
        gonio->set_speed_1(100);
        gonio->set_speed_3(100);
    }
    void TearDown() override {
        if (gonio) gonio->close();
        meter->set_illuminance_factor({});
        spectrometer.reset();
        server->stop();
    }

    // Illuminance over 380-780 nm of one automatic-time measurement, lx.
    double measure_lux() {
        spectrometer->measure_2_auto_short();
        EXPECT_TRUE(spectrometer->ret.load());
        std::vector<double> v;
        {
            std::lock_guard l(spectrometer->results_mutex);
            v = spectrometer->pomiar_2;
        }
        EXPECT_EQ(v.size(), 500u);
        if (v.size() != 500u) return -1;
        const auto xyz = colorimetry::SPD_to_XYZ(std::span<const double>(v).subspan(30, 401));
        EXPECT_TRUE(static_cast<bool>(xyz));
        return xyz ? xyz->Y : -1;
    }
    // Turns gamma (axis 1) or C (axis 3) by `d` through the driver and waits until it stands.
    void turn(int axis, double d, double target) {
        if (axis == 1)
            gonio->obrot_w_poziom(d);
        else
            gonio->obrot_w_pion(d);
        ASSERT_TRUE(wait_for([&] {
            const auto s = gsim.device().snapshot();
            return std::abs(s.axes[axis - 1].position - target) < 1e-9;
        })) << "axis " << axis << " did not reach " << target;
    }

    std::shared_ptr<station::clock> clock = std::make_shared<scaled_clock>(40.0);
    memory_link_ends ends = make_memory_link_pair(0.5 / 40.0);
    std::unique_ptr<sim::spectrometer_device> meter;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<spectrometr_new> spectrometer;
    sim::goniometer_sim gsim;
    sim::goniometer_light light{gsim.device()};
    std::unique_ptr<new_goniometr> gonio;
};

TEST_F(light_chain, the_spectrometer_sees_the_luminaire_the_goniometer_turns) {
    const double at_zero = measure_lux();
    RecordProperty("lux_at_gamma_0", std::to_string(at_zero));
    // The driver's dark factor removes a little more than the simulated dark.
    EXPECT_NEAR(at_zero, 500, 5);
    // Turning C at gamma 0 looks along the luminaire's axis all the time: nothing changes.
    turn(3, 90, 90);
    EXPECT_NEAR(measure_lux(), at_zero, 0.01 * at_zero);
    // Gamma 60: cos 60 of the light.
    turn(1, 60, 60);
    const double at_60 = measure_lux();
    RecordProperty("lux_at_gamma_60", std::to_string(at_60));
    EXPECT_NEAR(at_60, 250, 2.5);
    // Gamma 95: behind the Lambert source, dark.
    turn(1, 35, 95);
    EXPECT_LT(measure_lux(), 1.0);
}

}  // namespace
}  // namespace station
