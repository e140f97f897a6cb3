// The point reader of goniometer runs against the simulated instrument on an in-memory link, on a
// scaled clock shared by driver, simulator and reader.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "link/memory_link.h"
#include "sequences/point_reader.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_light.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace {

using station::lid_point;
using station::lid_point_reader;

constexpr const char* port_name = "/dev/sim-spectrometer";
constexpr double speedup = 40.0;

TEST(LidPointValues, RoundingsAndDerivedTristimulus) {
    std::vector<double> wl(500), flat(500, 0.01), noisy(500), dark(500, 0.0);
    for (int i = 0; i < 500; ++i) {
        wl[static_cast<std::size_t>(i)] = 350 + i;
        noisy[static_cast<std::size_t>(i)] = i % 2 ? -1e-3 : 0.0;  // noise around zero
    }
    const lid_point f = station::evaluate_lid_point(wl, flat, 2.0);
    ASSERT_TRUE(f.ok);
    EXPECT_GT(f.Y, 0);
    EXPECT_EQ(f.Y, std::round(f.Y * 1000) / 1000);
    EXPECT_EQ(f.x, std::round(f.x * 10000) / 10000);
    EXPECT_NEAR(f.x, 0.3333, 2e-3);  // equal energy
    EXPECT_NEAR(f.X, f.x * f.Y / f.y, f.Y * 1e-3);
    EXPECT_NEAR(f.Z, f.Y * (1 - f.x - f.y) / f.y, f.Y * 1e-3);
    EXPECT_NEAR(f.CCT, 5455, 30);
    EXPECT_DOUBLE_EQ(f.I, std::round(f.Y * 4 * 100) / 100);

    // Darkness and noise below zero are measurements of no light: Y 0, not a failure.
    for (const auto* v : {&noisy, &dark}) {
        const lid_point p = station::evaluate_lid_point(wl, *v, 5.66);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.Y, 0.0);
        EXPECT_EQ(p.X, 0.0);
        EXPECT_EQ(p.Z, 0.0);
        EXPECT_EQ(p.CCT, 0);
    }
    // A spectrum that does not reach 780 nm cannot give a point.
    const std::vector<double> short_wl(wl.begin(), wl.begin() + 300), short_v(300, 0.01);
    const lid_point s = station::evaluate_lid_point(short_wl, short_v, 1.0);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.Y, -1.0);
}

TEST(LidPointValues, WorkerAverageCount) {
    struct row {
        long t;
        int n;
        int expected;
    };
    for (const row& r : {row{100001, 50, 1}, row{3000000, 50, 1}, row{100000, 50, 2}, row{50000, 50, 4},
                         row{200, 10, 10}, row{200, 2000, 1000}, row{70000, 50, 2}, row{1000, 0, 1}})
        EXPECT_EQ(station::lid_worker_average_count(r.t, r.n), r.expected) << r.t << " us, N " << r.n;
}

struct point_reader_fixture : ::testing::Test {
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

    // Polls like the window (every 10 ms) until a result or `limit` seconds of station time.
    bool wait(lid_point_reader& r, lid_point& out, double limit = 60) {
        const double until = clock->now() + limit;
        while (clock->now() < until) {
            if (r.take_result(out)) return true;
            clock->sleep(0.01);
        }
        return false;
    }
};

TEST_F(point_reader_fixture, EveryPointTakesAFrameOfItsOwnEvenWithOneFrameAndFixedTime) {
    // Fixed time above 100000 us: the worker's count is 1, the case in which the driver's LID
    // acquisition reports success without reading a frame.
    driver->czy_auto_time = false;
    ASSERT_TRUE(driver->change_TIME_2(150000));
    lid_point_reader reader(*driver, clock);
    reader.R_LID = 2.0;
    reader.N_do_usredniana = 5;
    std::vector<double> seen;
    for (double lx : {40.0, 160.0, 80.0}) {
        device->set_illuminance(lx);
        const long before = device->snapshot().triggers;
        ASSERT_TRUE(reader.start_do_measure_spectrometr_for_bryla(1.5, false));
        lid_point p;
        ASSERT_TRUE(wait(reader, p));
        ASSERT_TRUE(p.ok);
        EXPECT_GE(device->snapshot().triggers - before, 1) << lx << " lx";
        EXPECT_DOUBLE_EQ(p.last_time, 1.5);
        EXPECT_DOUBLE_EQ(p.I, std::round(p.Y * 4 * 100) / 100);
        ASSERT_FALSE(p.info.empty());
        EXPECT_EQ(p.info.back().label, "Dominant wavelenght:");
        EXPECT_EQ(p.wavelengths.size(), p.values.size());
        seen.push_back(p.Y);
    }
    // Each point follows its own light, not the previous spectrum.
    EXPECT_NEAR(seen[1] / seen[0], 4.0, 0.2);
    EXPECT_NEAR(seen[2] / seen[0], 2.0, 0.1);

    // The window-thread form, with automatic time, against a worker's point of the same light.
    driver->czy_auto_time = true;
    device->set_illuminance(40.0);
    const lid_point w = reader.do_measure_spectrometr_for_bryla(0);
    ASSERT_TRUE(w.ok);
    ASSERT_TRUE(reader.start_do_measure_spectrometr_for_bryla(0, false));
    lid_point a;
    ASSERT_TRUE(wait(reader, a));
    ASSERT_TRUE(a.ok);
    EXPECT_NEAR(w.Y / a.Y, 1.0, 0.05);
    EXPECT_EQ(reader.max_concurrent(), 1);
}

TEST_F(point_reader_fixture, ATimedOutWorkersLateResultIsDroppedAndWorkersNeverOverlap) {
    lid_point_reader reader(*driver, clock);
    device->set_illuminance(200.0);
    lid_point ref;
    ASSERT_TRUE(reader.start_do_measure_spectrometr_for_bryla(0, false));
    ASSERT_TRUE(wait(reader, ref));
    ASSERT_TRUE(ref.ok);
    device->set_illuminance(50.0);
    device->faults().update([](auto& f) { f.silent = true; });
    ASSERT_TRUE(reader.start_do_measure_spectrometr_for_bryla(0, false));
    lid_point p;
    EXPECT_FALSE(wait(reader, p, 3));  // the sequence's time-out
    reader.cancel();
    device->faults().clear();
    device->set_illuminance(200.0);
    ASSERT_TRUE(reader.start_do_measure_spectrometr_for_bryla(7, false));
    ASSERT_TRUE(wait(reader, p));
    // Whatever the first worker delivered late, the point taken is the second one's.
    EXPECT_DOUBLE_EQ(p.last_time, 7.0);
    ASSERT_TRUE(p.ok);
    EXPECT_NEAR(p.Y / ref.Y, 1.0, 0.05);
    EXPECT_FALSE(reader.czy_ret_LID_measure.load());
    for (int i = 0; i < 6000 && reader.reap() > 0; ++i) clock->sleep(0.01);
    EXPECT_EQ(reader.workers_held(), 0u);
    EXPECT_EQ(reader.max_concurrent(), 1);
}

TEST_F(point_reader_fixture, NothingStartsWhileDisconnected) {
    lid_point_reader reader(*driver, clock);
    driver->czy_connected = false;
    EXPECT_FALSE(reader.start_do_measure_spectrometr_for_bryla(0, true));
    EXPECT_EQ(reader.workers_held(), 0u);
    EXPECT_FALSE(reader.do_measure_spectrometr_for_bryla(0).ok);
}

TEST_F(point_reader_fixture, ChannelTwoPointReadsTheSetLightWithFixedAndAutomaticTime) {
    // The simulated instrument's installation uses the linear dark model: the noise-floor estimate
    // takes the median of the frame for the dark level, which is only right for a narrow-band
    // source (a broad one loses most of its light to it).
    lid_point_reader reader(*driver, clock);
    reader.R_LID = 1.0;
    reader.N_do_usredniana = 3;
    const auto narrow = [](double nm) { return std::exp(-std::pow((nm - 530.0) / 18.0, 2)); };
    struct row {
        bool auto_time;
        long start_time_us;
        double lx;
        bool linear_dark;
        bool narrow_band;
    };
    for (const row& r : {row{false, 250000, 50.0, true, false}, row{false, 60000, 200.0, true, false},
                         row{true, 20000, 50.0, true, false}, row{true, 150000, 20.0, true, false},
                         row{true, 1000, 300.0, true, false}, row{true, 500000, 12.0, true, false},
                         row{true, 20000, 300.0, false, true}, row{true, 150000, 40.0, false, true}}) {
        driver->czy_auto_time = r.auto_time;
        driver->old_dark_method = r.linear_dark;
        ASSERT_TRUE(driver->change_TIME_2(r.start_time_us));
        if (r.narrow_band)
            device->set_spectrum(narrow);
        else
            device->set_spectrum(station::sim::illuminant_a);
        device->set_illuminance(r.lx);
        for (bool worker : {true, false}) {
            lid_point p;
            if (worker) {
                ASSERT_TRUE(reader.start_do_measure_spectrometr_for_bryla(0, false));
                ASSERT_TRUE(wait(reader, p));
            } else {
                p = reader.do_measure_spectrometr_for_bryla(0);
            }
            ASSERT_TRUE(p.ok);
            EXPECT_NEAR(p.Y / r.lx, 1.0, 0.02) << "auto " << r.auto_time << ", from " << r.start_time_us
                                               << " us, " << r.lx << " lx, linear dark " << r.linear_dark
                                               << ", worker " << worker << ": " << p.Y << " lx";
        }
    }
}

}  // namespace
