// Single and multiple measurements against the simulated instrument on an in-memory link, with
// time run faster through one scaled clock shared by driver, simulator and sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <iostream>
#include <numeric>

#include "common/clock.h"
#include "link/memory_link.h"
#include "sequences/spectral_measurement.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace {

using station::spectral_measurement;
using outcome = station::spectral_measurement::outcome;

constexpr const char* port_name = "/dev/sim-spectrometer";
constexpr double speedup = 40.0;

struct measurement_fixture : ::testing::Test {
    std::shared_ptr<station::clock> clock = std::make_shared<station::scaled_clock>(speedup);
    station::memory_link_ends ends = station::make_memory_link_pair(0.5 / speedup);
    std::unique_ptr<station::sim::spectrometer_device> device;
    std::unique_ptr<station::sim::spectrometer_link_server> server;
    std::unique_ptr<station::spectrometr_new> driver;

    void SetUp() override {
        station::sim::spectrometer_device_config cfg;
        cfg.clock = clock;
        device = std::make_unique<station::sim::spectrometer_device>(cfg);
        server = std::make_unique<station::sim::spectrometer_link_server>(*device, ends.b, true);
        server->start();

        station::spectrometr_options o;
        o.clock = clock;
        o.files_folder = std::string(STATION_SOURCE_DATA) + "/files";
        o.connect_at_start = false;
        o.start_check_loop = false;
        o.list_ports = [] {
            return std::vector<station::port_info>{{port_name, 7045, 1, "TS2D140SIM00000000000000000001", ""}};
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

    // Polls like the window (every 30 ms of station time) until the outcome settles.
    outcome run(spectral_measurement& m) {
        outcome o = m.poll();
        while (o == outcome::running) {
            clock->sleep(0.03);
            o = m.poll();
        }
        return o;
    }

    static double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }
};

TEST_F(measurement_fixture, SingleAndMultipleOnChannel2GiveSpectrumAndDescription) {
    spectral_measurement m(*driver, clock);
    ASSERT_TRUE(m.start(spectral_measurement::kind::single));
    EXPECT_FALSE(m.start(spectral_measurement::kind::single)) << "one measurement at a time";
    ASSERT_EQ(run(m), outcome::done) << "after " << m.elapsed() << " s";
    const auto& r = m.last_result();
    ASSERT_EQ(r.values.size(), 500u);
    EXPECT_EQ(r.wavelengths.front(), 350.0);
    EXPECT_EQ(r.wavelengths.back(), 849.0);
    EXPECT_GT(*std::max_element(r.values.begin(), r.values.end()), 0.0);
    ASSERT_EQ(r.info.size(), 8u);
    EXPECT_EQ(r.info[2].label, "Channel:");
    EXPECT_EQ(std::get<std::string>(r.info[2].value), "Channel 2");
    EXPECT_EQ(std::get<std::int64_t>(r.info[3].value), driver->time_2.load());
    EXPECT_EQ(r.info[7].label, "Dominant wavelenght:");
    EXPECT_EQ(static_cast<double>(std::get<std::int64_t>(r.info[7].value)),
              station::dominant_wavelength(r.wavelengths, r.values));
    EXPECT_FALSE(driver->ret.load()) << "the flag was consumed by the poll";

    ASSERT_TRUE(m.start(spectral_measurement::kind::multiple, 10));
    EXPECT_DOUBLE_EQ(m.time_limit(), 50.0);
    ASSERT_EQ(run(m), outcome::done) << "after " << m.elapsed() << " s";
    // The illuminant-A-like demo source: the averaged spectrum matches the single one closely.
    EXPECT_NEAR(sum(m.last_result().values) / sum(r.values), 1.0, 0.05);
    // Every frame came: the description says how many the average holds.
    EXPECT_EQ(m.last_result().frames_requested, 10);
    EXPECT_EQ(m.last_result().frames_averaged, 10);
    ASSERT_EQ(m.last_result().info.size(), 9u);
    EXPECT_EQ(m.last_result().info[8], (station::files::info_row{"Averaged frames:", std::int64_t{10}}));
}

TEST_F(measurement_fixture, AWorkerIsJoinedWhenItsResultIsTakenAndAGivenUpOneOnceItEnds) {
    spectral_measurement m(*driver, clock);
    // One measurement after another: no finished worker is left behind, none piles up.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(m.start(i % 2 ? spectral_measurement::kind::multiple : spectral_measurement::kind::single, 3));
        EXPECT_EQ(m.workers_held(), 1u);
        ASSERT_EQ(run(m), outcome::done);
        EXPECT_EQ(m.workers_held(), 0u) << "measurement " << i;
    }

    // A silent instrument: the measurement is given up while its worker still waits.
    device->faults().update([](auto& f) { f.silent = true; });
    ASSERT_TRUE(m.start(spectral_measurement::kind::single));
    ASSERT_EQ(run(m), outcome::error);
    device->faults().clear();
    // The worker ends by itself; reaping joins it.
    for (int i = 0; i < 6000 && m.reap() > 0; ++i) clock->sleep(0.01);
    EXPECT_EQ(m.workers_held(), 0u);
}

TEST_F(measurement_fixture, FramesMissingFromTheAverageAreCounted) {
    // A long integration time, so that a short silence of the instrument costs whole frames.
    driver->czy_auto_time = false;
    ASSERT_TRUE(driver->change_TIME_2(200000));
    spectral_measurement m(*driver, clock);
    ASSERT_TRUE(m.start(spectral_measurement::kind::multiple, 30));
    // Silent from the tenth frame on (flipped from the instrument's own acquisition, so that
    // frame's reply is the first one lost) for a second and a half of the clock. The end is timed
    // on the clock: a driver out of step sends no trigger until the instrument answers again.
    std::atomic<int> acquisitions{0};
    std::atomic<bool> silenced{false}, spoken{false};
    device->set_illuminance_factor([&] {
        if (++acquisitions == 10) {
            device->faults().update([](auto& f) { f.silent = true; });
            silenced = true;
        }
        return 1.0;
    });
    std::jthread speaker([&](std::stop_token st) {
        while (!silenced && !st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (st.stop_requested()) return;
        clock->sleep(1.5);
        device->faults().clear();
        spoken = true;
    });
    outcome o = m.poll();
    while (o == outcome::running) {
        clock->sleep(0.01);
        o = m.poll();
    }
    speaker.request_stop();
    speaker.join();
    device->set_illuminance_factor(nullptr);
    ASSERT_EQ(o, outcome::done);
    ASSERT_TRUE(spoken);
    const auto& r = m.last_result();
    EXPECT_EQ(r.frames_requested, 30);
    EXPECT_LT(r.frames_averaged, 30);
    EXPECT_GE(r.frames_averaged, 20);
    ASSERT_EQ(r.info.back().label, "Averaged frames:");
    EXPECT_EQ(std::get<std::int64_t>(r.info.back().value), r.frames_averaged);
}

TEST_F(measurement_fixture, StopDuringLongMultipleKeepsPreviousResult) {
    spectral_measurement m(*driver, clock);
    ASSERT_TRUE(m.start(spectral_measurement::kind::single));
    ASSERT_EQ(run(m), outcome::done);
    const auto before = m.last_result().values;

    ASSERT_TRUE(m.start(spectral_measurement::kind::multiple, 100));
    for (int i = 0; i < 20; ++i) {
        clock->sleep(0.03);
        ASSERT_EQ(m.poll(), outcome::running);
    }
    m.stop();
    EXPECT_EQ(m.poll(), outcome::interrupted);
    EXPECT_EQ(m.last_result().values, before);
    EXPECT_FALSE(driver->ret_mulitple.load());
}

TEST_F(measurement_fixture, SilentInstrumentTimesOutAndLateResultIsNotTakenForTheNextOne) {
    spectral_measurement m(*driver, clock);
    device->faults().update([](auto& f) { f.silent = true; });
    ASSERT_TRUE(m.start(spectral_measurement::kind::single));
    ASSERT_EQ(run(m), outcome::error);
    EXPECT_GE(m.elapsed(), 25.0);
    EXPECT_FALSE(m.has_result());

    // The instrument answers again, four times brighter; the next measurement must show that.
    device->faults().clear();
    ASSERT_TRUE(m.start(spectral_measurement::kind::single));
    ASSERT_EQ(run(m), outcome::done);
    const double base = sum(m.last_result().values);
    device->set_illuminance(device->illuminance() * 4.0);
    ASSERT_TRUE(m.start(spectral_measurement::kind::single));
    ASSERT_EQ(run(m), outcome::done);
    EXPECT_NEAR(sum(m.last_result().values) / base, 4.0, 0.2);
}

TEST_F(measurement_fixture, NothingHappensWhenDisconnected) {
    driver->disconnect();
    spectral_measurement m(*driver, clock);
    EXPECT_FALSE(m.start(spectral_measurement::kind::single));
    EXPECT_EQ(m.state(), outcome::idle);
}

}  // namespace
