// The dark-current sequence against the simulated instrument (noise off, no light) on an
// in-memory link, with one scaled clock for driver and simulator.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/memory_link.h"
#include "sequences/dark_current.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "sim_fixture.h"
#include "spectrometer/protocol_constants.h"
#include "spectrometer/spectrometr_new.h"

namespace {

using station::dark_current;

struct dark_fixture : station::test::sim_fixture {
    std::vector<bool> buttons;
    int calib_writes = 0, draws = 0;

    dark_current make() {
        dark_current::hooks h;
        h.log = [this](const std::string& s) { log.push_back(s); };
        h.status = [this](const std::string& s, const std::string&) { status.push_back(s); };
        h.draw = [this](const std::vector<double>& nm, const std::vector<double>& c) {
            EXPECT_EQ(nm.size(), c.size());
            ++draws;
        };
        h.buttons = [this](bool running) { buttons.push_back(running); };
        h.write_calibration_info = [this] { ++calib_writes; };
        return dark_current(*driver, h);
    }

    // The dark factors of a channel as the device memory holds them (float32, big-endian).
    std::pair<float, float> memory_dark(std::uint16_t start) {
        return device->with_memory([&](auto& m) {
            return std::pair{m.read_float(start, 0), m.read_float(start, 1)};
        });
    }
};

TEST(DarkCurrentLine, ThroughTheFirstAndTheLastPoint) {
    const auto [a, b] = dark_current::line_through_ends({{20, 1000}, {500, 1234}, {900000, 1900}});
    EXPECT_NEAR(a, 0.00100002, 1e-8);
    EXPECT_NEAR(b, 999.98, 1e-2);
    EXPECT_EQ(dark_current::line_through_ends({{20, 1000}}), (std::pair<double, double>{0, 0}));
}

TEST_F(dark_fixture, Channel2AgainstTheSimulatorsDarkModel) {
    driver->kanal = std::string("Both");  // measures channel 2
    const double a1 = driver->wsp_a_1, b1 = driver->wsp_b_1;
    // Channel 1's record is cleared so that its rewrite shows.
    device->with_memory([](auto& m) {
        for (std::size_t i = 69; i < 77; ++i) m.write(i, 0);
        return 0;
    });
    dark_current d = make();
    ASSERT_TRUE(d.start());
    EXPECT_FALSE(d.start());
    EXPECT_EQ(d.channel(), 2);
    int ticks = 0;
    while (d.running() && ticks < 200) {
        d.step();
        ++ticks;
    }
    ASSERT_FALSE(d.running());
    // 1 start + 16 × (1 time + 4 frames) + 1 fit.
    EXPECT_EQ(ticks, 1 + 16 * 5 + 1);
    EXPECT_EQ(draws, 16 * 5);
    ASSERT_EQ(d.points().size(), 16u);
    EXPECT_NEAR(driver->wsp_a_2, 0.0015, 1e-7);
    EXPECT_NEAR(driver->wsp_b_2, 2500, 0.1);
    EXPECT_EQ(driver->wsp_a_1, a1);
    EXPECT_EQ(driver->wsp_b_1, b1);
    EXPECT_EQ(driver->calibration()->channel_2.dark_a, driver->wsp_a_2);

    const auto [ma2, mb2] = memory_dark(station::spectrometer::ADDRES_START_EPROOM_DARK2);
    EXPECT_NEAR(ma2, 0.0015, 1e-7);
    EXPECT_NEAR(mb2, 2500, 0.1);
    const auto [ma1, mb1] = memory_dark(station::spectrometer::ADDRES_START_EPROOM_DARK1);
    EXPECT_EQ(ma1, static_cast<float>(a1));
    EXPECT_EQ(mb1, static_cast<float>(b1));
    EXPECT_NE(mb1, 0.0f) << "channel 1's record was not rewritten";

    EXPECT_EQ(driver->time_1.load(), 1000);
    EXPECT_EQ(driver->time_2.load(), 1000);
    EXPECT_EQ(buttons, (std::vector<bool>{true, false}));
    EXPECT_EQ(calib_writes, 1);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "\nSTART MEASURE DARK CURRENT");
    EXPECT_TRUE(contains(log, "\nMeasure for time: 20 us"));
    EXPECT_TRUE(contains(log, "\nMeasure for time: 900000 us"));
    EXPECT_EQ(log[log.size() - 2], "\nThe END of measure dark current.");
    EXPECT_EQ(log.back().rfind("\n Dark y=ax+b fo Channel 2: y=0.0015", 0), 0u) << log.back();
    EXPECT_TRUE(contains(status, "Measure for time: 100 us"));
}

TEST_F(dark_fixture, StopMidwayRestoresTimesButtonsAndWritesBothRecords) {
    driver->kanal = std::string("Channel 1");
    device->with_memory([](auto& m) {
        for (std::size_t i = 69; i < 85; ++i) m.write(i, 0);
        return 0;
    });
    dark_current d = make();
    ASSERT_TRUE(d.start());
    for (int i = 0; i < 8; ++i) d.step();
    EXPECT_EQ(driver->time_1.load(), 100);
    d.stop();
    EXPECT_FALSE(d.running());
    EXPECT_EQ(d.points().size(), 1u);
    EXPECT_EQ(driver->time_1.load(), 1000);
    EXPECT_EQ(driver->time_2.load(), 1000);
    EXPECT_EQ(buttons, (std::vector<bool>{true, false}));
    EXPECT_EQ(calib_writes, 0);
    EXPECT_EQ(memory_dark(station::spectrometer::ADDRES_START_EPROOM_DARK1).second,
              static_cast<float>(driver->wsp_b_1));
    EXPECT_EQ(memory_dark(station::spectrometer::ADDRES_START_EPROOM_DARK2).second,
              static_cast<float>(driver->wsp_b_2));
    d.step();  // a stopped sequence does nothing
    EXPECT_EQ(d.points().size(), 1u);
}

TEST_F(dark_fixture, MissingFramesAreNeverTakenForFreshOnes) {
    driver->kanal = std::string("Channel 2");
    // A saturated channel 2 refuses every frame; the last good frame must not be stored.
    {
        std::lock_guard g(driver->results_mutex);
        driver->pomiar_2.assign(288, 1234.0);
    }
    device->set_illuminance_factor([] { return 1e6; });
    dark_current d = make();
    ASSERT_TRUE(d.start());
    int ticks = 0;
    while (d.running() && ticks < 100) {
        d.step();
        ++ticks;
    }
    EXPECT_FALSE(d.running());
    EXPECT_TRUE(d.points().empty());
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(ticks, 2 + dark_current::max_missing_frames);
    EXPECT_TRUE(contains(status, "Dark current measurement stopped: no frame from the spectrometer."));
    EXPECT_EQ(buttons.back(), false);
}

TEST_F(dark_fixture, RefusedWhenNotConnectedAndEndsOnALostConnection) {
    dark_current d = make();
    ASSERT_TRUE(d.start());
    d.step();
    d.step();
    driver->disconnect();
    ASSERT_FALSE(driver->czy_connected.load());
    d.step();
    EXPECT_FALSE(d.running());
    EXPECT_EQ(buttons, (std::vector<bool>{true, false}));
    EXPECT_FALSE(d.start());
}

}  // namespace
