// The filter transmission against the simulator's filter model: base, filter, curve, and the
// runs' refusals; the CSV export.
#include <gtest/gtest.h>

#include <cmath>

#include "sequences/filter_transmission.h"
#include "sim/spectrometer_light.h"
#include "sim_fixture.h"

namespace {

using station::filter_transmission;
using run = filter_transmission::run;

// A smooth band filter, 0.7 ... 0.95. (The station's dark level, 1.04 times the dark line, takes
// 4 % of the dark counts too many from every reading; at 400 nm that is about 1 % of the base
// signal, so a denser filter there is measured up to 1 % low: the processing, not the ratio.)
double band(double nm) {
    return 0.7 + 0.25 * std::exp(-std::pow((nm - 560) / 90, 2));
}

struct filter_fixture : station::test::sim_fixture {
    int beeps = 0, readings_drawn = 0, results_drawn = 0;
    std::vector<std::pair<run, bool>> buttons;

    void SetUp() override {
        sim_fixture::SetUp();
        if (HasFatalFailure()) return;
        device->set_illuminance_factor(nullptr);
        // A flat source, so that 400 and 750 nm are not lost in the dark level.
        device->set_spectrum([](double) { return 1.0; });
        device->set_illuminance(500);
        // The driver's dark line is the simulator's, as a dark measurement would have found it.
        const auto s = device->with_model([](auto& m) { return m.sensor(1); });
        driver->wsp_a_2 = s.dark_a;
        driver->wsp_b_2 = s.dark_b;
        driver->apply_calibration();
    }

    filter_transmission make() {
        filter_transmission::hooks h;
        h.log = [this](const std::string& s) { log.push_back(s); };
        h.status = [this](const std::string& s, const std::string&) { status.push_back(s); };
        h.draw_reading = [this](const std::vector<double>&, const std::vector<double>&) { ++readings_drawn; };
        h.draw_results = [this] { ++results_drawn; };
        h.beep = [this](int hz, int ms) {
            EXPECT_EQ(hz, 300);
            EXPECT_EQ(ms, 500);
            ++beeps;
        };
        h.button = [this](run r, bool on) { buttons.emplace_back(r, on); };
        return filter_transmission(*driver, h);
    }

    static void run_to_end(filter_transmission& f) {
        for (int i = 0; i < 50 && f.running() != run::none; ++i) f.step();
        ASSERT_EQ(f.running(), run::none);
    }
};

TEST_F(filter_fixture, TransmissionAgainstTheSimulatorsFilter) {
    driver->kanal = std::string("Channel 2");
    filter_transmission f = make();
    EXPECT_FALSE(f.calculate_curve());  // nothing measured yet
    ASSERT_TRUE(f.measure_base());
    EXPECT_FALSE(f.measure_filter()) << "the base run goes on";
    run_to_end(f);
    EXPECT_EQ(f.base_channel(), 2);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(readings_drawn, 5 + 1);
    EXPECT_TRUE(contains(log, "\nA BASE measurement was done."));
    EXPECT_TRUE(contains(status, "Ended Base Meauserement."));
    EXPECT_FALSE(f.calculate_curve());  // no filter reading yet

    device->with_model([](auto& m) {
        m.set_filter(band);
        return 0;
    });
    ASSERT_TRUE(f.measure_filter());
    run_to_end(f);
    EXPECT_TRUE(contains(log, "\nA measurement with FILTER was done."));
    EXPECT_TRUE(contains(status, "Ended Filter Meauserement."));
    ASSERT_TRUE(f.calculate_curve());
    EXPECT_EQ(results_drawn, 1);
    EXPECT_TRUE(contains(log, "\nThe filter curve was determined correctly."));
    const auto& rows = f.tablica_wynikow_filter();
    double worst = 0;
    for (int nm = 400; nm <= 750; ++nm) {
        const auto i = static_cast<std::size_t>(nm - 350);
        EXPECT_EQ(rows[4][i], nm);
        worst = std::max(worst, std::abs(rows[5][i] / band(nm) - 1));
    }
    EXPECT_LT(worst, 0.005);
    // Full precision: spectra in W m^-2 nm^-1 are far below the third decimal.
    EXPECT_LT(rows[1][200], 0.01);
    EXPECT_GT(rows[1][200], 0);
    EXPECT_EQ((std::vector<std::pair<run, bool>>{
                  {run::base, true}, {run::base, false}, {run::filter, true}, {run::filter, false}}),
              buttons);
}

TEST_F(filter_fixture, RunsOnDifferentChannelsGiveNoCurve) {
    driver->kanal = std::string("Channel 2");
    filter_transmission f = make();
    ASSERT_TRUE(f.measure_base());
    run_to_end(f);
    driver->kanal = std::string("Channel 1");
    ASSERT_TRUE(f.measure_filter());
    run_to_end(f);
    EXPECT_EQ(f.filter_channel(), 1);
    // Both grids are 350 ... 849 nm: only the recorded channels tell them apart.
    EXPECT_EQ(f.tablica_wynikow_filter()[0], f.tablica_wynikow_filter()[2]);
    EXPECT_FALSE(f.calculate_curve());
    EXPECT_EQ(f.tablica_wynikow_filter()[5], std::vector<double>(500, 0.0));
}

TEST_F(filter_fixture, StopByTheButtonAndALostConnection) {
    filter_transmission f = make();
    ASSERT_TRUE(f.measure_base());
    f.step();
    f.step();
    ASSERT_TRUE(f.measure_base());  // the second press stops it
    EXPECT_EQ(f.running(), run::none);
    EXPECT_EQ(f.base_channel(), 0);
    EXPECT_EQ(f.tablica_wynikow_filter()[1], std::vector<double>(500, 0.0));
    ASSERT_TRUE(f.measure_filter());
    driver->disconnect();
    f.step();
    EXPECT_EQ(f.running(), run::none);
    EXPECT_EQ(buttons.back(), (std::pair<run, bool>{run::filter, false}));
    EXPECT_FALSE(f.measure_base());  // not connected
}

TEST_F(filter_fixture, CsvBeforeAnyMeasurementHasRowsOfZeros) {
    filter_transmission f = make();
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    const std::string csv = f.csv_text(when);
    EXPECT_EQ(csv.substr(0, csv.find("Wavelength")), "Date:;2026-03-04\nTime:;9_5\n\n");
    EXPECT_NE(csv.find("Wavelength Base [nm];Values Base[-];Wavelength 2 [nm];Values 2[-];Wavelength Filter "
                       "[nm];Filter Sepctral Response[-]\n0;0;0;0;0;0\n"),
              std::string::npos);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3 + 1 + 500);
}

}  // namespace
