// The simulated instrument (noise off, no light unless a test sets one) on an in-memory link and
// a connected driver, with one scaled clock for both: the fixture of the sequence tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/memory_link.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace station::test {

inline constexpr const char* port_name = "/dev/sim-spectrometer";
inline constexpr double speedup = 40.0;

struct sim_fixture : ::testing::Test {
    std::shared_ptr<station::clock> clock = std::make_shared<station::scaled_clock>(speedup);
    station::memory_link_ends ends = station::make_memory_link_pair(0.5 / speedup);
    std::unique_ptr<station::sim::spectrometer_device> device;
    std::unique_ptr<station::sim::spectrometer_link_server> server;
    std::unique_ptr<station::spectrometr_new> driver;
    std::vector<std::string> log, status;

    void SetUp() override {
        station::sim::spectrometer_device_config cfg;
        cfg.clock = clock;
        device = std::make_unique<station::sim::spectrometer_device>(cfg);
        device->set_noise_sigma(0);
        device->set_illuminance_factor([] { return 0.0; });  // covered sensor
        server = std::make_unique<station::sim::spectrometer_link_server>(*device, ends.b, true);
        server->start();

        station::spectrometr_options o;
        o.clock = clock;
        o.files_folder = std::string(STATION_SOURCE_DATA) + "/files";
        o.connect_at_start = false;
        o.start_check_loop = false;
        o.list_ports = [] {
            return std::vector<station::port_info>{
                {port_name, 7045, 1, "TS2D140SIM00000000000000000001", ""}};
        };
        o.make_link = [this](const std::string& name) -> std::shared_ptr<station::link> {
            if (name == port_name) return ends.a;
            throw station::link_error("no port " + name);
        };
        driver = std::make_unique<station::spectrometr_new>(o);
        driver->czy_wifi_version = false;
        driver->connect();
        ASSERT_TRUE(driver->czy_connected.load());
    }

    void TearDown() override {
        driver.reset();
        server->stop();
    }

    static bool contains(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
};

}  // namespace station::test
