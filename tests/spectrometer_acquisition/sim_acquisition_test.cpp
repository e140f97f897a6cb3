// End to end: the driver with the demo installation's calibration files against the simulated
// demo instrument on an in-memory link (replies unpaced, integration on a scaled clock, noise of
// 4 counts as the demo instrument has it). A processed acquisition must give the light the
// simulator sends, in W m^-2 nm^-1 on 350..849 nm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/clock.h"
#include "demo_instrument.h"
#include "link/memory_link.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_light.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace station::test {
namespace {

constexpr const char* port_name = "/dev/sim-spectrometer";
constexpr double speedup = 40.0;

class SimAcquisition : public ::testing::Test {
protected:
    void SetUp() override {
        sim::spectrometer_device_config cfg;
        cfg.clock = clock;
        cfg.fast = true;
        device = std::make_unique<sim::spectrometer_device>(cfg);
        server = std::make_unique<sim::spectrometer_link_server>(*device, ends.b, true);
        server->start();

        spectrometr_options o;
        o.clock = clock;
        o.files_folder = std::string(STATION_SOURCE_DATA) + "/files";
        o.connect_at_start = false;
        o.start_check_loop = false;
        o.list_ports = [] {
            return std::vector<port_info>{{port_name, 7045, 1, std::string(demo::serial_number), ""}};
        };
        o.make_link = [this](const std::string& name) -> std::shared_ptr<link> {
            if (name == port_name) return ends.a;
            throw link_error("no port " + name);
        };
        driver = std::make_unique<spectrometr_new>(o);
        driver->czy_wifi_version = false;
        driver->connect();
        ASSERT_TRUE(driver->czy_connected.load());
        ASSERT_TRUE(driver->czy_zgodnosc_wsp_kalibracyjnych.load());
    }
    void TearDown() override {
        driver.reset();
        server->stop();
    }
    std::vector<double> p2() {
        std::lock_guard l(driver->results_mutex);
        return driver->pomiar_2;
    }
    double frame_max() {
        const auto f = device->frame(1);
        return *std::max_element(f.begin(), f.end());
    }

    std::shared_ptr<station::clock> clock = std::make_shared<scaled_clock>(speedup);
    memory_link_ends ends = make_memory_link_pair(0.5 / speedup);
    std::unique_ptr<sim::spectrometer_device> device;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<spectrometr_new> driver;
};

// Tolerance at one wavelength of a spectrum measured at t us: five noise widths (4 counts each,
// the smoothing only lowers them), 0.2 % for interpolating between pixels 1.8 nm apart, and what
// the smoothing does to a curved spectrum (diffusion below clipping: at most 1.2 |E''| per 1 nm).
double tolerance(const sim::spectrometer_device& d, double nm, double t) {
    const double e = d.spectral_irradiance(nm);
    const double curvature = std::abs(d.spectral_irradiance(nm + 1) - 2 * e + d.spectral_irradiance(nm - 1));
    return 5 * demo::noise_sigma / (demo::responsivity(nm) * t) + 0.002 * e + 1.2 * curvature;
}

TEST_F(SimAcquisition, IlluminantAComesOutAsItsIrradiance) {
    // The default light: illuminant A at 500 lx. A broad spectrum has no dark pixels to estimate
    // the dark level from, so the linear model is the one for it.
    driver->old_dark_method = true;
    driver->measure_2_auto_short();
    ASSERT_TRUE(driver->ret.load());
    const double t = static_cast<double>(driver->time_2.load());
    EXPECT_GE(frame_max(), 30000);
    EXPECT_LT(frame_max(), 57000);
    const auto v = p2();
    ASSERT_EQ(v.size(), 500u);
    // The 1.04 factor removes 4 % of the dark level beyond the dark itself: a known offset of
    // 0.04 (a t + b) counts. The circular neighbours of the smoothing move the last nanometres.
    const double over = 0.04 * (demo::dark_a_2 * t + demo::dark_b_2);
    for (int nm = 356; nm <= 843; ++nm) {
        const double want = device->spectral_irradiance(nm) - over / (demo::responsivity(nm) * t);
        ASSERT_NEAR(v[static_cast<std::size_t>(nm - 350)], want, tolerance(*device, nm, t))
            << nm << " nm at " << t;
    }
}

TEST_F(SimAcquisition, NarrowBandSourceWithTheNoiseFloorDark) {
    device->set_spectrum([](double nm) { return std::exp(-std::pow((nm - 530.0) / 18.0, 2)); });
    device->set_illuminance(300.0);
    driver->old_dark_method = false;
    driver->measure_2_auto_short();
    ASSERT_TRUE(driver->ret.load());
    const double t = static_cast<double>(driver->time_2.load());
    const auto v = p2();
    ASSERT_EQ(v.size(), 500u);
    for (int nm = 356; nm <= 843; ++nm)
        ASSERT_NEAR(v[static_cast<std::size_t>(nm - 350)], device->spectral_irradiance(nm),
                    tolerance(*device, nm, t))
            << nm << " nm at " << t;
}

TEST_F(SimAcquisition, AllProcessingOffStillGivesTheGrid) {
    driver->czy_delete_dark = false;
    driver->czy_kalibracja = false;
    driver->czy_denosiing = false;
    driver->measure_2_short();
    const auto v = p2();
    ASSERT_EQ(v.size(), 500u);
    // Counts interpolated onto the grid: signal plus dark at 40000 us.
    const double t = 40000;
    for (int nm : {360, 500, 700, 840}) {
        const double counts = std::min(65535.0, device->spectral_irradiance(nm) * demo::responsivity(nm) * t +
                                                    demo::dark_a_2 * t + demo::dark_b_2);
        EXPECT_NEAR(v[static_cast<std::size_t>(nm - 350)], counts, 0.005 * counts + 20) << nm;
    }
}

TEST_F(SimAcquisition, AutomaticTimesEndInTheirWindowsOrAtTheirBounds) {
    driver->measure_2_auto_short_LID(200000);
    EXPECT_GE(frame_max(), 30000);
    EXPECT_LT(frame_max(), 57000);
    auto raw = driver->measure_2_auto_short_bez_kalibracji();
    ASSERT_EQ(raw.size(), 288u);
    EXPECT_GE(*std::max_element(raw.begin(), raw.end()), 35000);
    EXPECT_LE(*std::max_element(raw.begin(), raw.end()), 55000);
    // The instrument acquires only the selected detectors; channel A needs selecting.
    ASSERT_TRUE(driver->set_measure_channel_AB_single());
    raw = driver->measure_1_auto_short_bez_kalibracji();
    ASSERT_EQ(raw.size(), 288u);
    EXPECT_GE(*std::max_element(raw.begin(), raw.end()), 45000);
    EXPECT_LE(*std::max_element(raw.begin(), raw.end()), 60000);

    // Too bright even at 11 us: ends after the pass that set 11 us.
    device->set_illuminance(5e7);
    driver->measure_2_auto_short();
    EXPECT_EQ(driver->time_2, 11);
    EXPECT_NEAR(device->snapshot().integration_time_us, 11, 0.2);
    // Too dark for the LID limit: ends at time_max.
    device->set_illuminance(0.05);
    driver->measure_2_auto_short_LID(150000);
    EXPECT_EQ(driver->time_2, 150000);
}

TEST_F(SimAcquisition, SaturatedRawChannel2FramesAreNeverAccepted) {
    driver->change_TIME_2(1000);
    driver->measure_2_short_bez_kalibracji();
    const auto kept = p2();
    ASSERT_EQ(kept.size(), 288u);
    device->set_illuminance(5e6);
    driver->measure_2_short_bez_kalibracji();
    EXPECT_GE(frame_max(), 65000);  // the instrument did deliver a saturated frame
    EXPECT_EQ(p2(), kept);
}

TEST_F(SimAcquisition, LiveChannel2LoopDeliversCalibratedSpectra) {
    driver->old_dark_method = true;
    driver->czy_auto_time = true;
    driver->set_live_average_n(3);
    driver->start_measure_2_loop();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int seen = 0;
    while (seen < 12 && std::chrono::steady_clock::now() < end) {
        if (driver->ret.exchange(false, std::memory_order_acq_rel)) ++seen;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    driver->capture = false;
    driver->join_live_loop();
    EXPECT_GE(seen, 12);
    std::lock_guard l(driver->results_mutex);
    ASSERT_EQ(driver->pomiar_2_usredniony.size(), 500u);
    // Started at 40000 us where 500 lx of illuminant A lies inside the live window: the average
    // is the irradiance like a single spectrum.
    const double t = static_cast<double>(driver->time_2.load());
    const double over = 0.04 * (demo::dark_a_2 * t + demo::dark_b_2);
    for (int nm = 400; nm <= 800; nm += 20) {
        const double want = device->spectral_irradiance(nm) - over / (demo::responsivity(nm) * t);
        EXPECT_NEAR(driver->pomiar_2_usredniony[static_cast<std::size_t>(nm - 350)], want,
                    tolerance(*device, nm, t))
            << nm;
    }
}

}  // namespace
}  // namespace station::test
