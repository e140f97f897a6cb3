// Calibration factors and the reference-spectrum reader: known answers against the simulator's
// optical model (noise off), the below-dark rules and hostile reference files.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "sim/spectrometer_model.h"
#include "spectrometer/calibration.h"
#include "spectrometer/processing.h"

namespace sp = station::spectrometer;
namespace sim = station::sim;

namespace {

// A reference-instrument export: one "nm<TAB>value" line per nanometre.
std::string reference_text(const sim::light_source& src, double from, double to) {
    std::ostringstream o;
    o.precision(17);
    for (double nm = from; nm <= to; nm += 1) o << nm << '\t' << src.irradiance(nm) << '\n';
    return o.str();
}

struct known_answer {
    sim::spectrometer_model model;
    double t_cal = 0;
    std::vector<double> counts, pixels;

    explicit known_answer(int channel) {
        model.set_noise_sigma(0);
        model.source().set_shape([](double nm) { return sim::planck(nm, 3000); });
        model.source().set_illuminance(1000);
        const int ch = channel - 1;
        // An integration time that puts the peak into 35000 ... 55000 counts.
        for (double t = 100; t < 3e6; t *= 1.05) {
            double peak = 0;
            for (int p = 1; p <= sim::spectrometer_pixels; ++p)
                peak = std::max(peak, model.expected_count(ch, p, t));
            if (peak >= 45000) {
                t_cal = std::round(t);
                break;
            }
        }
        const auto frame = model.acquire(ch, t_cal, 1.0);
        for (int p = 1; p <= sim::spectrometer_pixels; ++p) {
            counts.push_back(frame[static_cast<std::size_t>(p - 1)]);
            pixels.push_back(sim::pixel_wavelength(model.sensor(ch).wavelength_coefficients, p));
        }
    }
    // E / (E R t_cal - 0.04 (a t_cal + b)): what the factor must be where the light is smooth.
    double expected_factor(int channel, double nm) const {
        const auto& s = model.sensor(channel - 1);
        const double e = model.source().irradiance(nm);
        return e / (e * model.responsivity(nm) * t_cal - 0.04 * (s.dark_a * t_cal + s.dark_b));
    }
};

TEST(CalibrationFactors, KnownAnswerAgainstTheSimulatorModel) {
    for (const int channel : {1, 2}) {
        known_answer k(channel);
        ASSERT_GT(k.t_cal, 0);
        const double peak = *std::max_element(k.counts.begin(), k.counts.end());
        ASSERT_GE(peak, 35000);
        ASSERT_LE(peak, 55000);
        const auto ref = sp::parse_reference_spectrum(reference_text(k.model.source(), 300, 900));
        ASSERT_TRUE(ref) << ref.err().what();
        const auto& s = k.model.sensor(channel - 1);
        const auto f =
            sp::calibration_factors(*ref, k.counts, k.pixels, s.dark_a, s.dark_b, k.t_cal, channel);
        ASSERT_TRUE(f) << f.err().what();
        ASSERT_EQ(f->factors.size(), 500u);
        double worst = 0;
        for (int nm = 400; nm <= 750; ++nm) {
            const double want = k.expected_factor(channel, nm);
            const double got = f->factors[static_cast<std::size_t>(nm - 350)];
            worst = std::max(worst, std::abs(got / want - 1));
        }
        EXPECT_LT(worst, 0.005) << "channel " << channel;
        // The dark step matters: without the 1.04 the factor at 400 nm is several per cent lower.
        const double e400 = k.model.source().irradiance(400);
        const double no_noise_factor = e400 / (e400 * k.model.responsivity(400) * k.t_cal);
        EXPECT_GT(std::abs(no_noise_factor / k.expected_factor(channel, 400) - 1), 0.01);
        EXPECT_TRUE(f->below_dark.empty());
    }
}

TEST(CalibrationFactors, BelowTheDarkLevelChannel2KeepsTheReferenceChannel1GivesZero) {
    sp::reference_spectrum ref{{300, 900}, {0.02, 0.02}, {}};
    std::vector<double> pixels(288), counts(288);
    for (std::size_t p = 0; p < 288; ++p) {
        pixels[p] = 338 + 1.8 * static_cast<double>(p);
        // A dark band (below 1000 x 1.04) in 450 ... 650 nm, lit elsewhere.
        counts[p] = pixels[p] > 450 && pixels[p] < 650 ? 1000 : 30000;
    }
    const auto c2 = sp::calibration_factors(ref, counts, pixels, 0, 1000, 10000, 2);
    const auto c1 = sp::calibration_factors(ref, counts, pixels, 0, 1000, 10000, 1);
    ASSERT_TRUE(c2);
    ASSERT_TRUE(c1);
    for (int nm = 470; nm < 630; ++nm) {
        EXPECT_NEAR(c2->factors[static_cast<std::size_t>(nm - 350)], 0.02, 1e-12) << nm;
        EXPECT_EQ(c1->factors[static_cast<std::size_t>(nm - 350)], 0.0) << nm;
    }
    EXPECT_EQ(c1->below_dark, c2->below_dark);
    ASSERT_FALSE(c1->below_dark.empty());
    const auto first = static_cast<std::size_t>(c1->below_dark.front() - 350);
    const auto last = static_cast<std::size_t>(c1->below_dark.back() - 350);
    EXPECT_EQ(last - first + 1, c1->below_dark.size());
    // Channel 1: the lit samples next to the band are isolated away, the next ones are kept.
    EXPECT_EQ(c1->factors[first - 1], 0.0);
    EXPECT_EQ(c1->factors[last + 1], 0.0);
    EXPECT_GT(c1->factors[first - 2], 0.0);
    EXPECT_GT(c1->factors[last + 2], 0.0);
    // Channel 2 has no zero samples, so nothing is isolated.
    EXPECT_GT(c2->factors[first - 1], 0.0);
    EXPECT_NEAR(c2->factors[20], 0.02 / (30000 - 1040), 1e-9);  // 370 nm, lit
}

TEST(CalibrationFactors, RefusesInputsThatCannotGiveFactors) {
    const sp::reference_spectrum ref{{300, 900}, {1, 1}, {}};
    std::vector<double> pixels(288), counts(288, 20000);
    for (std::size_t p = 0; p < 288; ++p) pixels[p] = 338 + 1.8 * static_cast<double>(p);
    EXPECT_TRUE(sp::calibration_factors(ref, counts, pixels, 0, 0, 1000, 2));
    EXPECT_FALSE(sp::calibration_factors(ref, counts, pixels, 0, 0, 0, 2));
    EXPECT_FALSE(sp::calibration_factors(ref, counts, pixels, 0, 0, 1000, 3));
    EXPECT_FALSE(sp::calibration_factors(ref, std::vector<double>(287, 1.0), pixels, 0, 0, 1000, 2));
    EXPECT_FALSE(sp::calibration_factors({}, counts, pixels, 0, 0, 1000, 2));
    EXPECT_FALSE(sp::calibration_factors(ref, counts, pixels, std::nan(""), 0, 1000, 2));
    counts[5] = std::nan("");
    EXPECT_FALSE(sp::calibration_factors(ref, counts, pixels, 0, 0, 1000, 2));
}

TEST(ReferenceSpectrum, ReadsTabRowsWithEitherDecimalMarkAndNamesSkippedHeaders) {
    const auto r = sp::parse_reference_spectrum(
        "Wavelength\tIrradiance\r\n# export\n380\t0,0125\n381.5\t1.5e-2\n\n382\t0\n\n");
    ASSERT_TRUE(r) << r.err().what();
    EXPECT_EQ(r->wavelengths, (std::vector<double>{380, 381.5, 382}));
    EXPECT_EQ(r->values, (std::vector<double>{0.0125, 0.015, 0}));
    EXPECT_EQ(r->skipped_lines, (std::vector<std::size_t>{1, 2}));
}

TEST(ReferenceSpectrum, BadFilesNameTheLine) {
    struct row {
        std::string text;
        std::size_t line;
    };
    std::string too_long;
    for (int i = 0; i <= 100000; ++i) too_long += std::to_string(300 + i * 0.001) + "\t1\n";
    for (const row& r :
         {row{"380\t1\n381\tx\n", 2}, row{"380\t1\n381\n", 2}, row{"380\t1\n381\tnan\n", 2},
          row{"380\t1\n381\tinf\n", 2}, row{"380\t1\n381\t-0.5\n", 2}, row{"380\t1\n379\t1\n", 2},
          row{"380\t1\n380\t1\n", 2}, row{"380\t1\n381\t1\t7\n", 2}, row{"x\n380\t1\n381\t1\nend\n", 4},
          row{too_long, 100001}, row{"", 0}, row{"380\t1\n", 0}, row{"header only\n", 0}}) {
        const auto p = sp::parse_reference_spectrum(r.text);
        ASSERT_FALSE(p) << r.text.substr(0, 40);
        EXPECT_EQ(p.err().line, r.line) << r.text.substr(0, 40) << " -> " << p.err().what();
    }
}

TEST(ReferenceSpectrum, ResamplingHoldsTheEndValues) {
    const std::vector<double> x{400, 500, 700}, y{1, 3, 5};
    const auto g = sp::resample_holding_ends(x, y);
    ASSERT_EQ(g.size(), 500u);
    EXPECT_DOUBLE_EQ(g[0], 1);    // 350 nm
    EXPECT_DOUBLE_EQ(g[100], 2);  // 450 nm
    EXPECT_DOUBLE_EQ(g[250], 4);  // 600 nm
    EXPECT_DOUBLE_EQ(g[499], 5);  // 849 nm
}

}  // namespace
