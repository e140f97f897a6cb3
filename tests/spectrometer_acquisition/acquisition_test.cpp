// The acquisition family of the driver against the model instrument of fake_instrument.h, with the
// demo calibration files: processed spectra come back as the source's irradiance, the automatic
// times end in their windows or at their bounds, raw results, averaging and the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "demo_instrument.h"
#include "fake_instrument.h"
#include "spectrometer/processing.h"
#include "support/manual_clock.h"

namespace station::test {
namespace {

namespace sp = spectrometer;

// Sources below are given in units that make 1.0 about 0.65 counts per microsecond at 600 nm,
// whatever the demo responsivity, so the counts (and the automatic times) stay where the tests
// put them.
double unit() {
    return 0.65 / demo::responsivity(600.0);
}

// A Planck shape (2856 K: illuminant A) whose largest value within 340..860 nm is `peak`
// W m^-2 nm^-1.
std::function<double(double)> planck(double peak, double kelvin = 2856.0) {
    auto shape = [kelvin](double nm) {
        return std::pow(nm, -5.0) / (std::exp(1.4388e7 / (nm * kelvin)) - 1.0);
    };
    double top = 0;
    for (double nm = 340; nm <= 860; nm += 1) top = std::max(top, shape(nm));
    const double scale = peak * unit() / top;
    return [shape, scale](double nm) { return scale * shape(nm); };
}

// A narrow-band (LED-like) source: most pixels see only the dark level.
std::function<double(double)> led(double peak, double centre = 550.0, double width = 15.0) {
    const double top = peak * unit();
    return [=](double nm) { return top * std::exp(-std::pow((nm - centre) / width, 2)); };
}

class Acquisition : public ::testing::Test {
protected:
    void SetUp() override {
        fake.set_source(planck(1.0));
        driver = std::make_unique<spectrometr_new>(fake.options(clock, files.files()));
        ASSERT_TRUE(driver->czy_connected);
        ASSERT_EQ(driver->time_2, 40000);
    }
    std::vector<double> p2() {
        std::lock_guard l(driver->results_mutex);
        return driver->pomiar_2;
    }
    std::vector<double> p1() {
        std::lock_guard l(driver->results_mutex);
        return driver->pomiar_1;
    }
    void processing(bool dark, bool calibration, bool smoothing) {
        driver->czy_delete_dark = dark;
        driver->czy_kalibracja = calibration;
        driver->czy_denosiing = smoothing;
    }

    std::shared_ptr<manual_clock> clock = std::make_shared<manual_clock>();
    demo_files files;
    fake_instrument fake;
    std::unique_ptr<spectrometr_new> driver;
};

// What a processed spectrum should be: the irradiance, less the 4 % of the dark level the 1.04
// factor removes beyond the dark itself, converted to irradiance at that wavelength.
double expected_irradiance(const std::function<double(double)>& e, double nm, double t, double a, double b,
                           double dark_factor) {
    const double over = (dark_factor - 1.0) * (a * t + b);
    return std::max(0.0, e(nm) - over / (demo::responsivity(nm) * t));
}

// Tolerance per wavelength: `counts` counts at that wavelength (rounding, noise), 0.2 % for the
// linear interpolation between pixels 1.8 nm apart, and what the smoothing does to a curved
// spectrum: below clipping it acts as diffusion, u - f = 0.125 * (sum over at most 9 iterations of
// the second difference), so at most 1.2 |E''| (1 nm steps).
double tolerance(const std::function<double(double)>& e, double nm, double t, double counts) {
    const double curvature = std::abs(e(nm + 1) - 2 * e(nm) + e(nm - 1));
    return counts / (demo::responsivity(nm) * t) + 0.002 * e(nm) + 1.2 * curvature;
}

TEST_F(Acquisition, LoadsTheDemoCalibrationAndPassesTheCoefficientCheck) {
    EXPECT_EQ(driver->lista_czujnikow, (std::vector<std::string>{"SIM-A-0001", "SIM-B-0001"}));
    ASSERT_EQ(driver->wartosci_kalibracyjne_czujnikow.size(), 2u);
    EXPECT_EQ(driver->wartosci_kalibracyjne_czujnikow[1],
              (std::vector<double>(demo::coefficients_2.begin(), demo::coefficients_2.end())));
    EXPECT_EQ(driver->SENSOR_1, "SIM-A-0001");
    EXPECT_EQ(driver->SENSOR_2, "SIM-B-0001");
    EXPECT_EQ(driver->wsp_a_2, demo::dark_a_2);
    EXPECT_EQ(driver->wsp_b_1, demo::dark_b_1);
    EXPECT_NEAR(driver->tablica_dlugosci_2.front(), 338.0 + 1.82 - 1e-4 - 2e-8, 1e-9);
    EXPECT_NEAR(driver->tablica_dlugosci_1.front(), 336.5 + 1.83 - 1.1e-4 - 1.5e-8, 1e-9);
    EXPECT_EQ(driver->t_probkowania_kalibracyjny_2, 40000.0);
    ASSERT_EQ(driver->tablica_kalibracyjna_1.size(), 500u);
    EXPECT_NEAR(driver->tablica_kalibracyjna_2[250], demo::factor(600.0), 1e-15);
    EXPECT_TRUE(driver->czy_zgodnosc_wsp_kalibracyjnych);
}

TEST_F(Acquisition, ProcessedChannel2IsTheSourceIrradiance) {
    // A daylight-like source keeps every pixel well above the 4 % of dark the factor 1.04 removes
    // (where it does not, pixels clip to 0 and isolated-pixel removal widens the gap).
    const auto e = planck(1.2, 6500.0);
    fake.set_source(e);
    driver->change_TIME_2(20000);
    driver->measure_2_short();  // linear dark whatever the method
    ASSERT_TRUE(driver->ret.load());
    const auto v = p2();
    ASSERT_EQ(v.size(), 500u);
    // The smoothing treats the ends as neighbours (circular); a few nanometres at each end move.
    for (int nm = 356; nm <= 843; ++nm) {
        const double want = expected_irradiance(e, nm, 20000, demo::dark_a_2, demo::dark_b_2, 1.04);
        ASSERT_NEAR(v[static_cast<std::size_t>(nm - 350)], want, tolerance(e, nm, 20000, 1.0)) << nm << " nm";
    }
    // Without smoothing the whole grid matches.
    driver->czy_denosiing = false;
    driver->measure_2_short();
    const auto raw_grid = p2();
    for (int nm = 350; nm <= 849; ++nm) {
        const double want = expected_irradiance(e, nm, 20000, demo::dark_a_2, demo::dark_b_2, 1.04);
        ASSERT_NEAR(raw_grid[static_cast<std::size_t>(nm - 350)], want, tolerance(e, nm, 20000, 1.0))
            << nm << " nm";
    }
}

TEST_F(Acquisition, NoiseFloorDarkOnANarrowBandSource) {
    const auto e = led(0.6);
    fake.set_source(e);
    fake.set_noise(demo::noise_sigma, 11);
    driver->old_dark_method = false;
    driver->change_TIME_2(60000);
    driver->measure_2_auto_short();
    ASSERT_TRUE(driver->ret.load());
    const double t = static_cast<double>(driver->time_2.load());
    const auto v = p2();
    ASSERT_EQ(v.size(), 500u);
    // The dark level comes from the frame itself: no 4 % bias; noise of 4 counts, 5 sigma.
    for (int nm = 356; nm <= 843; ++nm)
        ASSERT_NEAR(v[static_cast<std::size_t>(nm - 350)], e(nm), tolerance(e, nm, t, 5 * demo::noise_sigma))
            << nm << " nm";
}

TEST_F(Acquisition, WithAllProcessingOffItStillResamples) {
    processing(false, false, false);
    driver->measure_2_short();
    const auto v = p2();
    ASSERT_EQ(v.size(), 500u);
    // Raw counts interpolated between pixels: the model at the grid wavelength within a count or two.
    const auto e = planck(1.0);
    for (int nm : {350, 420, 600, 849}) {
        const double counts =
            e(nm) * demo::responsivity(nm) * 40000 + demo::dark_a_2 * 40000 + demo::dark_b_2;
        EXPECT_NEAR(v[static_cast<std::size_t>(nm - 350)], counts, 2e-4 * counts + 1.0) << nm;
    }
    driver->measure_1_short();
    EXPECT_EQ(p1().size(), 500u);
}

TEST_F(Acquisition, DarkBelowTheLevelIsZeroAndLonePixelsGo) {
    fake.set_frames([](int, long, int) {
        std::vector<int> c(288, 2000);  // below the dark level of 2560 * 1.04
        c[100] = 9000;                  // a lone pixel above it
        return c;
    });
    driver->czy_kalibracja = false;
    driver->czy_denosiing = false;
    driver->measure_2_short();
    for (double x : p2()) ASSERT_EQ(x, 0.0);
}

TEST_F(Acquisition, BothChannelsOneTriggerWithoutTheDarkFactor) {
    const auto e = planck(1.0);
    driver->czy_denosiing = false;
    const int before = fake.triggers();
    driver->measure_both_short();
    EXPECT_EQ(fake.triggers(), before + 1);
    EXPECT_EQ(fake.frame_reads(1), 1);
    ASSERT_TRUE(driver->ret.load());
    const auto v1 = p1();
    const auto v2 = p2();
    ASSERT_EQ(v1.size(), 500u);
    ASSERT_EQ(v2.size(), 500u);
    for (int nm = 350; nm <= 849; nm += 7) {
        EXPECT_NEAR(v1[static_cast<std::size_t>(nm - 350)], e(nm), tolerance(e, nm, 40000, 1.0)) << nm;
        EXPECT_NEAR(v2[static_cast<std::size_t>(nm - 350)], e(nm), tolerance(e, nm, 40000, 1.0)) << nm;
    }
}

TEST_F(Acquisition, RawChannel2FramesAtOrAbove65000AreDropped) {
    int level = 30000;
    fake.set_frames([&](int, long, int) {
        std::vector<int> c(288, 1000);
        c[144] = level;
        return c;
    });
    driver->measure_2_short_bez_kalibracji();
    auto v = p2();
    ASSERT_EQ(v.size(), 288u);
    EXPECT_EQ(v[144], 30000.0);
    EXPECT_EQ(v[0], 1000.0);
    for (int bright : {65000, 65535}) {
        level = bright;
        driver->measure_2_short_bez_kalibracji();
        EXPECT_EQ(p2(), v) << bright;
    }
    level = 64999;
    driver->measure_2_short_bez_kalibracji();
    EXPECT_EQ(p2()[144], 64999.0);
    // Channel 1 keeps whatever came.
    level = 65535;
    driver->measure_1_short_bez_kalibracji();
    EXPECT_EQ(p1()[144], 65535.0);
    EXPECT_FALSE(driver->ret.load());
}

TEST_F(Acquisition, AutomaticTimesEndInTheirWindows) {
    fake.set_source(planck(0.05));  // needs a long time
    driver->czy_denosiing = false;
    driver->measure_2_auto_short();
    ASSERT_TRUE(driver->ret.load());
    auto f = fake.last_counts(2);
    double max = *std::max_element(f.begin(), f.end());
    EXPECT_GE(max, 30000);
    EXPECT_LE(max, 57000);
    EXPECT_EQ(driver->time_2, fake.time_us());

    fake.set_source(planck(2.0));
    auto raw = driver->measure_2_auto_short_bez_kalibracji();
    ASSERT_EQ(raw.size(), 288u);
    max = *std::max_element(raw.begin(), raw.end());
    EXPECT_GE(max, 35000);
    EXPECT_LE(max, 55000);

    raw = driver->measure_1_auto_short_bez_kalibracji();
    ASSERT_EQ(raw.size(), 288u);
    max = *std::max_element(raw.begin(), raw.end());
    EXPECT_GE(max, 45000);
    EXPECT_LE(max, 60000);

    fake.set_source(planck(0.3));
    driver->ret = false;
    driver->measure_1_auto_short();
    ASSERT_TRUE(driver->ret.load());
    f = fake.last_counts(1);
    max = *std::max_element(f.begin(), f.end());
    EXPECT_GE(max, 45000);
    EXPECT_LE(max, 60000);
    EXPECT_EQ(p1().size(), 500u);
}

TEST_F(Acquisition, SaturatingAtElevenMicrosecondsEndsThere) {
    fake.set_source([](double) { return 1e6; });
    driver->measure_2_auto_short();
    EXPECT_EQ(driver->time_2, 11);
    const auto set = fake.times_set();
    EXPECT_EQ(set.back(), 11);
    EXPECT_EQ(std::count(set.begin(), set.end(), 11L), 1);
    ASSERT_TRUE(driver->ret.load());

    driver->change_TIME_1(40000);
    driver->measure_1_auto_short();
    EXPECT_EQ(driver->time_1, 11);
    // The uncalibrated channel-2 form ends at 11 us too, and its saturated frame is not handed out.
    driver->change_TIME_2(40000);
    EXPECT_TRUE(driver->measure_2_auto_short_bez_kalibracji().empty());
    EXPECT_EQ(driver->time_2, 11);
}

TEST_F(Acquisition, DarkSourceGoesToTimeMax) {
    fake.set_source([](double) { return 0.0; });
    driver->measure_2_auto_short(250000);
    const auto set = fake.times_set();
    EXPECT_EQ(*std::max_element(set.begin(), set.end()), 250000);
    EXPECT_EQ(set.back(), 250000);           // one step to the bound, then it ends
    EXPECT_NEAR(driver->time_2, 250000, 1);  // read back (the encoding may lose 1 us)
}

TEST_F(Acquisition, Channel2AutoResetsLongTimesFirst) {
    fake.set_source(planck(0.05));
    driver->change_TIME_2(900000);  // beyond 800000: back to 50000 before the first frames
    const std::size_t before = fake.times_set().size();
    driver->measure_2_auto_short();
    const auto set = fake.times_set();
    ASSERT_GT(set.size(), before);
    EXPECT_EQ(set[before], 50000);
}

TEST_F(Acquisition, LidVariantDiscardsAPendingFrameAndResetsLongTimes) {
    fake.set_source(planck(1.0));
    driver->change_TIME_2(2000000);  // saturates; beyond 1 s
    fake.not_ready(1);
    const int reads = fake.frame_reads(2);
    const std::size_t before = fake.times_set().size();
    driver->measure_2_auto_short_LID();
    ASSERT_TRUE(driver->ret.load());
    const auto set = fake.times_set();
    ASSERT_GE(set.size(), before + 2);
    // As the instrument holds them (the time encoding may lose 1 us).
    EXPECT_NEAR(set[before], 500, 1);     // on entering the loop
    EXPECT_NEAR(set[before + 1], 50, 1);  // from the earlier saturated maximum: 500 * 0.1
    // The pending frame, the first frame, the unused one at 500 us, then one per adjustment.
    const int adjustments = static_cast<int>(set.size() - before) - 1;
    EXPECT_EQ(fake.frame_reads(2) - reads, 3 + adjustments);
    const auto f = fake.last_counts(2);
    const double max = *std::max_element(f.begin(), f.end());
    EXPECT_GE(max, 30000);
    EXPECT_LT(max, 57000);
}

TEST_F(Acquisition, BothChannelsAutoEndsOnTheShorterTime) {
    fake.set_source(planck(0.4));
    driver->set_measure_channel_AB_single();
    driver->measure_both_auto_short();
    EXPECT_EQ(driver->time_1, driver->time_2);
    EXPECT_EQ(fake.time_us(), driver->time_2);
    EXPECT_EQ(p1().size(), 500u);
    EXPECT_EQ(p2().size(), 500u);
}

TEST_F(Acquisition, MultipleChannel2AveragesItsFrames) {
    processing(false, false, false);
    driver->czy_auto_time = false;
    fake.set_frames([](int, long, int n) { return std::vector<int>(288, 10000 * n); });
    const int first = fake.triggers() + 1;
    driver->measure_2_short_mulitiple(3);
    ASSERT_TRUE(driver->ret_mulitple.load());
    const double mean = 10000.0 * (first + first + 1 + first + 2) / 3.0;
    for (double x : p2()) ASSERT_DOUBLE_EQ(x, mean);
    EXPECT_EQ(fake.triggers(), first + 2);
}

TEST_F(Acquisition, MultipleChannel2WithOneFrameKeepsTheAutomaticResult) {
    driver->czy_auto_time = false;
    driver->measure_2_short();
    const auto before = p2();
    const int triggers = fake.triggers();
    driver->measure_2_short_mulitiple(1);
    EXPECT_TRUE(driver->ret_mulitple.load());
    EXPECT_EQ(p2(), before);
    EXPECT_EQ(fake.triggers(), triggers);

    driver->czy_auto_time = true;
    driver->measure_2_short_mulitiple(1);  // the automatic measurement is the result
    EXPECT_TRUE(driver->ret_mulitple.load());
    EXPECT_GT(fake.triggers(), triggers);
    EXPECT_EQ(p2().size(), 500u);
}

TEST_F(Acquisition, MultipleChannel2StopsOnBreak) {
    driver->czy_auto_time = false;
    const int first = fake.triggers() + 1;
    fake.set_frames([&](int, long, int n) {
        if (n == first + 1) driver->czy_break = true;  // during the second frame
        return std::vector<int>(288, 20000);
    });
    driver->measure_2_short_mulitiple(10);
    EXPECT_FALSE(driver->ret_mulitple.load());
    EXPECT_EQ(fake.triggers(), first + 1);
}

TEST_F(Acquisition, MultipleChannel1AlwaysAveragesNFrames) {
    processing(false, false, false);
    driver->czy_auto_time = false;
    fake.set_frames([](int, long, int n) { return std::vector<int>(288, 1000 * n); });
    const int first = fake.triggers() + 1;
    driver->measure_1_short_mulitiple(1);
    ASSERT_TRUE(driver->ret_mulitple.load());
    EXPECT_DOUBLE_EQ(p1()[0], 1000.0 * first);
    driver->measure_1_short_mulitiple(4);
    EXPECT_DOUBLE_EQ(p1()[0], 1000.0 * (first + 2.5));
}

TEST_F(Acquisition, CalibrationOfAGivenFrame) {
    const auto e = planck(1.0);
    driver->czy_denosiing = false;
    driver->old_dark_method = true;
    driver->change_TIME_2(20000);
    const auto counts = fake.model_counts(2, 20000);
    const std::vector<double> raw(counts.begin(), counts.end());
    const auto v = driver->wzorcowanie_pomiaru_kanal_2(raw, 20000);
    ASSERT_EQ(v.size(), 500u);
    for (int nm = 350; nm <= 849; nm += 11) {
        const double want = expected_irradiance(e, nm, 20000, demo::dark_a_2, demo::dark_b_2, 1.04);
        EXPECT_NEAR(v[static_cast<std::size_t>(nm - 350)], want, tolerance(e, nm, 20000, 1.0)) << nm;
    }
    const auto c1 = fake.model_counts(1, 20000);
    const auto v1 = driver->wzorcowanie_pomiaru_kanal_1(std::vector<double>(c1.begin(), c1.end()), 20000);
    for (int nm = 350; nm <= 849; nm += 11) {
        const double want = expected_irradiance(e, nm, 20000, demo::dark_a_1, demo::dark_b_1, 1.04);
        EXPECT_NEAR(v1[static_cast<std::size_t>(nm - 350)], want, tolerance(e, nm, 20000, 1.0)) << nm;
    }
    EXPECT_THROW(driver->wzorcowanie_pomiaru_kanal_2({}, 20000), std::runtime_error);
}

TEST_F(Acquisition, MissingFramesAndBrokenTables) {
    const auto before = p2();
    fake.fail_reads(2, 1);
    driver->measure_2_short();
    EXPECT_FALSE(driver->ret.load());
    EXPECT_EQ(p2(), before);
    // Automatic time needs its frames.
    fake.fail_reads(2, 100);
    EXPECT_THROW(driver->measure_2_auto_short(), std::runtime_error);
    fake.fail_reads(2, 0);
    // A short calibration table or a pixel table short of 849 nm raise.
    driver->tablica_kalibracyjna_2.resize(499);
    driver->apply_calibration();
    EXPECT_THROW(driver->measure_2_short(), std::runtime_error);
    driver->tablica_kalibracyjna_2.resize(500, 1.0);
    driver->tablica_dlugosci_2 = sp::default_pixel_wavelengths_2();
    driver->apply_calibration();
    EXPECT_THROW(driver->measure_2_short(), std::runtime_error);
    EXPECT_FALSE(driver->ret.load());
}

TEST(AcquisitionDisconnected, NothingIsAcquired) {
    spectrometr_options o;
    o.clock = std::make_shared<manual_clock>();
    o.list_ports = [] { return std::vector<port_info>{}; };
    o.make_link = [](const std::string&) -> std::shared_ptr<link> { throw link_error("no such port"); };
    o.start_check_loop = false;
    spectrometr_new d(o);
    d.czy_wifi_version = false;
    ASSERT_FALSE(d.czy_connected);
    d.measure_2_short();
    d.measure_2_auto_short();
    d.measure_2_short_mulitiple(5);
    d.measure_both_auto_short();
    EXPECT_TRUE(d.measure_2_auto_short_bez_kalibracji().empty());
    EXPECT_FALSE(d.ret.load());
    EXPECT_FALSE(d.ret_mulitple.load());
    EXPECT_TRUE(d.pomiar_2.empty());
}

TEST_F(Acquisition, WavelengthTablesAndLiveCount) {
    const std::vector<double> c = {340.0, 2.0, 0, 0, 0, 0};
    driver->recalculate_tablica_dlugosci_2(c);
    EXPECT_EQ(driver->wsp_kali_2, c);
    EXPECT_DOUBLE_EQ(driver->tablica_dlugosci_2[0], 342.0);
    const auto kept = driver->tablica_dlugosci_2;
    driver->recalculate_tablica_dlugosci_2({1, 2, 3});  // not six: table unchanged
    EXPECT_EQ(driver->tablica_dlugosci_2, kept);
    driver->recalculate_tablica_dlugosci_1(c);
    EXPECT_DOUBLE_EQ(driver->tablica_dlugosci_1[287], 340.0 + 2.0 * 288);

    driver->set_live_average_n(3);
    EXPECT_EQ(driver->N_live, 3);
    driver->update_live_average_2({3.0});
    EXPECT_EQ(driver->update_live_average_2({6.0}), (std::vector<double>{4.5}));
    driver->set_live_average_n(std::string("4"));  // restarts the average
    EXPECT_EQ(driver->N_live, 4);
    EXPECT_EQ(driver->update_live_average_2({10.0}), (std::vector<double>{10.0}));
    driver->set_live_average_n(std::string("x"));
    EXPECT_EQ(driver->N_live, 1);
    driver->set_live_average_n(0L);
    EXPECT_EQ(driver->N_live, 1);
}

}  // namespace
}  // namespace station::test
