// Frames from the optical model: dark, signal, noise, saturation and the sample encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "sim/spectrometer_device.h"
#include "sim/spectrometer_light.h"
#include "sim/spectrometer_model.h"
#include "sim_test_util.h"

namespace station::sim {
namespace {

using test::wire;

// Expected responsivity of both sensors: 100 at its peak at 600 nm, falling towards 15 far from
// it. At 430 or 770 nm, 170 nm away, it is 100 * (0.15 + 0.85 / e) = 46.3.
double demo_r(double nm) { return 100.0 * (0.15 + 0.85 * std::exp(-std::pow((nm - 600.0) / 170.0, 2))); }

TEST(SpectrometerLight, TablesAndIlluminanceScaling) {
    EXPECT_DOUBLE_EQ(cie_ybar(555), 1.0);
    EXPECT_DOUBLE_EQ(cie_ybar(500), 0.323);
    EXPECT_DOUBLE_EQ(cie_ybar(650), 0.107);
    EXPECT_DOUBLE_EQ(cie_ybar(379.9), 0.0);
    EXPECT_DOUBLE_EQ(cie_ybar(800), 0.0);
    // Halfway between two table entries the value is their mean, so the lookup is linear.
    EXPECT_NEAR(cie_ybar(555.5), (1.0 + 0.9998567) / 2, 1e-12);
    EXPECT_NEAR(ybar_weighted_sum([](double) { return 1.0; }), 106.856, 0.002);
    // CIE illuminant A at a few table wavelengths.
    EXPECT_NEAR(illuminant_a(560), 100.0, 1e-9);
    EXPECT_NEAR(illuminant_a(400), 14.708, 0.002);
    EXPECT_NEAR(illuminant_a(500), 59.861, 0.002);
    EXPECT_NEAR(illuminant_a(600), 129.043, 0.002);
    EXPECT_NEAR(planck(560, 3000), 1.0, 1e-12);

    light_source s;
    // Captures the source by reference and sums afresh on each call, so it follows the changes
    // below. The source rescales itself to keep the set lux when its shape changes.
    const auto lux = [&s] { return 683.0 * ybar_weighted_sum([&s](double nm) { return s.irradiance(nm); }); };
    EXPECT_NEAR(lux(), 500.0, 1e-9);
    EXPECT_NEAR(s.irradiance(600) / s.irradiance(500), 129.043 / 59.861, 1e-4);
    s.set_illuminance(123.0);
    EXPECT_NEAR(lux(), 123.0, 1e-9);
    s.set_shape([](double nm) { return planck(nm, 6500); });
    EXPECT_NEAR(lux(), 123.0, 1e-9);
    s.set_shape(table_shape({{400, 1.0}, {800, 1.0}}));
    EXPECT_NEAR(lux(), 123.0, 1e-9);
    EXPECT_DOUBLE_EQ(s.irradiance(399), 0.0);
    // A shape that is zero everywhere has a weighted sum of 0, and no factor can bring that to a
    // given lux.
    EXPECT_THROW(s.set_shape([](double) { return 0.0; }), std::invalid_argument);
    EXPECT_THROW(s.set_illuminance(-1), std::invalid_argument);
}

TEST(SpectrometerModel, PixelWavelengthsFollowTheCoefficients) {
    spectrometer_model m;
    const auto& c2 = m.sensor(1).wavelength_coefficients;
    EXPECT_NEAR(pixel_wavelength(c2, 1), 338.0 + 1.82 - 1e-4 - 2e-8, 1e-9);  // 339.82 nm
    // Pixels count from 1, and the polynomial takes the pixel number itself: pixel 288 comes to
    // 338 + 524.16 - 8.2944 - 0.4778 = 853.388 nm.
    EXPECT_NEAR(pixel_wavelength(c2, 288), 338.0 + 1.82 * 288 - 1e-4 * 288 * 288 - 2e-8 * 288 * 288 * 288, 1e-9);
    EXPECT_NEAR(pixel_wavelength(m.sensor(0).wavelength_coefficients, 1), 336.5 + 1.83 - 1.1e-4 - 1.5e-8, 1e-9);
}

TEST(SpectrometerModel, DarkFramesAreLinearInTimeWithGaussianNoise) {
    spectrometer_model m(7);
    m.source().set_illuminance(0.0);
    for (int ch = 0; ch < 2; ++ch) {
        const double a = ch == 0 ? 0.0020 : 0.0015;
        const double b = ch == 0 ? 2400.0 : 2500.0;
        for (double t : {11.0, 40000.0, 3000000.0}) {
            const auto f = m.acquire(ch, t, 1.0);
            const double mean = std::accumulate(f.begin(), f.end(), 0.0) / 288.0;
            double var = 0;
            for (auto c : f) var += (c - mean) * (c - mean);
            const double sd = std::sqrt(var / 287.0);
            // The mean of 288 pixels scatters by 4 / sqrt(288) = 0.236, so the bound is four times
            // that plus half a count for rounding, about 1.44.
            EXPECT_NEAR(mean, a * t + b, 4.0 * 4.0 / std::sqrt(288.0) + 0.5) << ch << " " << t;
            EXPECT_NEAR(sd, 4.0, 0.8) << ch << " " << t;
            for (auto c : f) EXPECT_NEAR(c, a * t + b, 6 * 4.0 + 0.5);
        }
    }
}

TEST(SpectrometerModel, SignalIsIrradianceTimesResponsivityTimesTime) {
    spectrometer_model m(3);
    const double norm = 500.0 / (683.0 * ybar_weighted_sum(illuminant_a));
    for (int ch = 0; ch < 2; ++ch) {
        const auto& s = m.sensor(ch);
        for (double t : {1000.0, 40000.0}) {
            const auto f = m.acquire(ch, t, 1.0);
            for (int p = 1; p <= 288; ++p) {
                const double nm = pixel_wavelength(s.wavelength_coefficients, p);
                const double want = norm * illuminant_a(nm) * demo_r(nm) * t + s.dark_a * t + s.dark_b;
                // A count cut off at 65535 would no longer follow the formula, so the expected one
                // must stay below that.
                ASSERT_LT(want, 65000);
                EXPECT_NEAR(f[p - 1], want, 6 * 4.0 + 0.5) << ch << " p" << p;
            }
        }
    }
    // The illuminance factor scales the signal, not the dark.
    m.set_noise_sigma(0);
    m.set_illuminance_factor([] { return 3.0; });
    const double dark = 0.0015 * 1e4 + 2500;
    const double one = m.expected_count(1, 150, 1e4, 1.0) - dark;
    ASSERT_LT(dark + 3 * one, 65000);
    // acquire() takes the factor as an argument and does not apply the model's own on top;
    // otherwise the signal would grow by 9 here instead of 3. Pixel 150 is index 149.
    const auto f = m.acquire(1, 1e4, m.illuminance_factor());
    EXPECT_NEAR(f[149] - dark, 3 * one, 0.5);
}

TEST(SpectrometerModel, CountsSaturateAndAreReproducible) {
    spectrometer_model m(1);
    m.source().set_illuminance(1e5);
    const auto f = m.acquire(1, 3000000, 1.0);
    EXPECT_EQ(*std::max_element(f.begin(), f.end()), 65535);
    EXPECT_GT(std::count(f.begin(), f.end(), 65535), 200);

    spectrometer_model a(42), b(42), c(43);
    EXPECT_EQ(a.acquire(1, 40000, 1), b.acquire(1, 40000, 1));
    EXPECT_NE(a.acquire(1, 40000, 1), c.acquire(1, 40000, 1));
}

TEST(SpectrometerModel, SamplesAreBipolarLittleEndian) {
    wire w;
    w.device->set_noise_sigma(0);
    w.device->set_illuminance(0);
    // Count minus 32768 is sent as a signed 16-bit number, low byte first: 32769 gives 1, sent as
    // 0100, and 0 gives -32768 = 0x8000, sent as 0080. Counts outside 0 to 65535 are clamped
    // first, so -1e6 reads like 0.
    const struct {
        double dark;
        const char* digits;
    } rows[] = {{-1e6, "0080"}, {0, "0080"}, {32767, "ffff"}, {32768, "0000"}, {32769, "0100"}, {65535, "ff7f"}, {1e7, "ff7f"}};
    for (const auto& r : rows) {
        w.device->with_model([&](spectrometer_model& m) {
            m.sensor(1).dark_a = 0;
            m.sensor(1).dark_b = r.dark;
        });
        w.ask("M\n");
        w.clock->advance(0.001);
        const std::string q = w.ask("Q010001\n");
        ASSERT_EQ(q.size(), 1163u);
        // Nine characters precede the samples, and each sample takes four: the last one starts at
        // 9 + 4 * 287 = 1157, and CR LF follows it at 1161.
        for (int p = 0; p < 288; ++p) ASSERT_EQ(q.substr(9 + 4 * p, 4), r.digits) << r.dark << " pixel " << p;
    }
}

TEST(SpectrometerModel, FramesFollowTheSourceAtTheTrigger) {
    wire w;
    double factor = 1.0;
    w.device->set_illuminance_factor([&factor] { return factor; });
    w.device->set_noise_sigma(0);
    // The value comes low byte first, 00 15 c3, and makes 12784896 * 0.2 + 9.6 = 2556989 us, so
    // the 3 s below outlast the integration.
    w.ask("T03000015c3\n");  // v = 0xc31500, about 2.56 s
    w.ask("M\n");
    factor = 0.0;  // the goniometer moved on after the trigger: this frame keeps its light
    w.clock->advance(3);
    const auto lit = test::frame_counts(w.ask("Q010001\n"));
    w.ask("M\n");
    w.clock->advance(3);
    const auto dark = test::frame_counts(w.ask("Q010001\n"));
    const double t = 0xc31500 * 0.2 + 9.6;
    EXPECT_NEAR(dark[150], std::round(0.0015 * t + 2500), 0.5);
    EXPECT_GT(lit[150], dark[150] + 1000);
    factor = 2.0;
    // The device's figure includes the current factor; the source in the model is not scaled by
    // it.
    EXPECT_DOUBLE_EQ(w.device->spectral_irradiance(600), 2.0 * w.device->with_model([](spectrometer_model& m) {
        return m.source().irradiance(600);
    }));
}

}  // namespace
}  // namespace station::sim
