// The simulated luminaire of LID runs: the simulator's own reader of true distributions and the
// absolute light it sends to the simulated spectrometer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "sim/goniometer_control.h"
#include "sim/goniometer_device.h"
#include "sim/goniometer_light.h"
#include "sim/goniometer_sim.h"
#include "sim/ies_truth.h"
#include "sim/spectrometer_device.h"
#include "support/manual_clock.h"

namespace station::sim {
namespace {

const std::string data = std::string(STATION_TEST_DATA) + "/photometry/";
constexpr double rad = std::numbers::pi / 180;

// Rotationally symmetric I = 1000 cos(gamma), 0 ... 90 at 5 degrees.
std::string lambert_file(const std::string& c_angles = "0", int planes = 1) {
    std::string s = "IESNA:LM-63-2002\r\n[TEST] X\r\nTILT=NONE\r\n1 -1 1 19 " + std::to_string(planes) +
                    " 1 2 0 0 0\r\n1 1 10\r\n";
    for (int g = 0; g <= 90; g += 5) s += std::to_string(g) + " ";
    s += "\r\n" + c_angles + "\r\n";
    for (int p = 0; p < planes; ++p) {
        for (int g = 0; g <= 90; g += 5) s += std::to_string(1000 * std::cos(g * rad)) + " ";
        s += "\r\n";
    }
    return s;
}

TEST(ies_truth, reads_type_c_files_folds_symmetry_and_interpolates) {
    const auto t = read_ies_truth(data + "luxcore_ASA_15M_R2.ies");
    ASSERT_TRUE(t) << t.err().what();
    ASSERT_EQ(t->gamma.size(), 37u);
    ASSERT_EQ(t->c.size(), 73u);
    EXPECT_EQ(t->intensity(0, 0), 1666.0);
    EXPECT_EQ(t->intensity(0, 2.5), 1817.0);
    EXPECT_DOUBLE_EQ(t->intensity(0, 1.25), (1666.0 + 1817.0) / 2);
    EXPECT_EQ(t->intensity(0, 95), 0.0);  // beyond the last gamma
    for (double g : {0.0, 12.3, 47.5, 89.9})
        for (double c : {10.0, 77.7, 135.0}) {
            EXPECT_NEAR(t->intensity(360 - c, g), t->intensity(c, g), 1e-9) << c << " " << g;
            EXPECT_NEAR(t->intensity(c - 360, -g), t->intensity(c, g), 1e-9);
        }
    EXPECT_GT(t->max_intensity(), 1666.0);

    // Quadrant symmetry: C 100 is C 80; the multiplier is applied.
    const auto q = read_ies_truth(data + "lm63_1991_quadrant_cosine.ies");
    ASSERT_TRUE(q) << q.err().what();
    EXPECT_DOUBLE_EQ(q->intensity(100, 30), q->intensity(80, 30));
    EXPECT_DOUBLE_EQ(q->intensity(270, 30), q->intensity(90, 30));
    const auto m = read_ies_truth(data + "lm63_2002_multiplier_2_5.ies");
    ASSERT_TRUE(m) << m.err().what();
    EXPECT_DOUBLE_EQ(m->intensity(123, 45), 100.0);  // 40 cd x 2.5, one plane

    const auto l = parse_ies_truth(lambert_file());
    ASSERT_TRUE(l) << l.err().what();
    EXPECT_NEAR(l->intensity(200, 60), 500, 1e-9);
}

TEST(ies_truth, refuses_what_it_does_not_simulate) {
    for (const char* f : {"lm63_1995_tilt_file.ies", "lm63_2002_tilt_include.ies", "lm63_2002_type_a.ies",
                          "lm63_2002_type_b_lateral.ies", "lm63_2002_gamma_90_180.ies"}) {
        const auto t = read_ies_truth(data + f);
        ASSERT_FALSE(t) << f;
        EXPECT_NE(t.err().what().find(f), std::string::npos) << t.err().what();
    }
    const std::string good = lambert_file();
    struct row {
        std::string from, to;
    };
    for (const row& r : {row{"TILT=NONE", "TILT=INCLUDE"}, row{"1 -1 1 19", "1 -1 nan 19"},
                         row{"1 -1 1 19", "1 -1 1 0x13"}, row{"\r\n0\r\n", "\r\n45\r\n"},
                         row{"1000.000000 ", "-5 "}, row{"1 -1 1 19 1", "1 -1 1 19.5 1"},
                         row{"TILT=NONE", "TILTED"}})
        EXPECT_FALSE(parse_ies_truth([&] {
            std::string s = good;
            s.replace(s.find(r.from), r.from.size(), r.to);
            return s;
        }())) << r.to;
    EXPECT_FALSE(parse_ies_truth(good.substr(0, good.size() - 20)));  // truncated
    EXPECT_FALSE(parse_ies_truth(lambert_file("0 45", 2)));           // horizontal angles end at 45
    EXPECT_TRUE(parse_ies_truth(lambert_file("0 90", 2)));
    EXPECT_FALSE(read_ies_truth(data + "no_such_file.ies"));
}

TEST(gonio_light_ies, absolute_lux_direction_and_tilt) {
    // The sensor line: gamma turns the sensor across C, negative gamma is C + 180.
    const auto d = gonio_luminaire_direction(30, 40, 0);
    EXPECT_NEAR(d.c, 40, 1e-9);
    EXPECT_NEAR(d.gamma, 30, 1e-9);
    const auto n = gonio_luminaire_direction(-30, 40, 0);
    EXPECT_NEAR(n.c, 220, 1e-9);
    EXPECT_NEAR(n.gamma, 30, 1e-9);
    // A tilted C axis: gamma 0 sees a ring at gamma' = tilt as C turns.
    for (double c : {0.0, 45.0, 90.0, 180.0}) {
        const auto t = gonio_luminaire_direction(0, c, 3);
        EXPECT_NEAR(t.gamma, 3, 1e-9);
        EXPECT_NEAR(std::remainder(t.c - (c - 90), 360), 0, 1e-9) << c;
    }

    const auto lam = std::make_shared<const ies_truth>(parse_ies_truth(lambert_file()).value());
    // 1000 cd at 5.66 m: 31.2 lx.
    EXPECT_NEAR(gonio_ies_lux(*lam, 0, 0, 0, 0, 0), 1000 / (5.66 * 5.66), 1e-9);
    EXPECT_NEAR(gonio_ies_lux(*lam, 0, 0, 60, 77, 0), 500 / (5.66 * 5.66), 1e-9);
    EXPECT_NEAR(gonio_ies_lux(*lam, 0, 0, 0, 0, -130), 1000 / (5.79 * 5.79), 1e-9);

    goniometer_device g;
    goniometer_light light(g);
    spectrometer_device meter;
    meter.set_illuminance(500);
    light.couple(meter);
    light.set_ies(lam);
    EXPECT_EQ(meter.illuminance(), 1.0);  // the factor is the lux itself
    EXPECT_NEAR(light.factor(), 31.2, 0.02);

    // Tilt: an asymmetric luminaire differs by C at gamma 0, a rotationally symmetric one not.
    const auto asa = std::make_shared<const ies_truth>(read_ies_truth(data + "luxcore_ASA_15M_R2.ies").value());
    light.set_tilt(5);
    double lo = 1e300, hi = 0;
    for (double c : {0.0, 45.0, 90.0, 135.0, 180.0}) {
        g.place(3, c);
        light.set_ies(lam);
        EXPECT_NEAR(light.factor(), 1000 * std::cos(5 * rad) / (5.66 * 5.66), 1e-6);
        light.set_ies(asa);
        lo = std::min(lo, light.factor());
        hi = std::max(hi, light.factor());
    }
    EXPECT_GT((hi - lo) / lo, 0.05);

    // The reported gamma is 0.01 off the true one.
    light.set_tilt(0);
    light.set_ies(lam);
    g.place(3, 0);
    g.place(1, 60);
    light.set_position_offset(0.01);
    EXPECT_NEAR(light.factor(), lam->intensity(0, 60.01) / (5.66 * 5.66), 1e-9);
    EXPECT_GT(std::fabs(light.factor() - lam->intensity(0, 60) / (5.66 * 5.66)), 1e-4);
    light.set_position_offset(0);

    // Flicker: every frame its own draw within +-3 %, not all alike.
    light.set_flicker(3);
    const double steady = 500 / (5.66 * 5.66);
    double fmin = 1e300, fmax = 0;
    for (int i = 0; i < 200; ++i) {
        const double f = light.factor();
        fmin = std::min(fmin, f);
        fmax = std::max(fmax, f);
    }
    EXPECT_GE(fmin, steady * 0.97 - 1e-9);
    EXPECT_LE(fmax, steady * 1.03 + 1e-9);
    EXPECT_GT(fmax - fmin, steady * 0.03);

    // A null plain factor uncouples the light (the simulator does so before the light goes away).
    meter.set_illuminance_factor({});
    meter.set_illuminance(31.0);
    const double base = meter.spectral_irradiance(555);
    g.place(1, 80);
    EXPECT_EQ(meter.spectral_irradiance(555), base);
}

TEST(gonio_light_ies, an_exposure_sees_the_mean_over_the_motion) {
    auto clk = std::make_shared<station::test::manual_clock>();
    goniometer_device_config cfg;
    cfg.clock = clk;
    goniometer_device g(cfg);
    goniometer_light light(g);
    const auto lam = std::make_shared<const ies_truth>(parse_ies_truth(lambert_file()).value());
    light.set_ies(lam);
    g.place(1, 30);
    g.execute("speed1 5");
    g.execute("M 40");
    clk->advance(1.0);  // well past the ramp
    g.advance();
    const double g0 = g.gamma_now();
    ASSERT_NEAR(g.gamma_velocity_now(), 5, 1e-9);
    const double exposure = 0.4;
    double want = 0;
    for (int k = 0; k < 8; ++k) want += lam->intensity(0, g0 + 5 * exposure * (k + 0.5) / 8);
    want /= 8 * 5.66 * 5.66;
    EXPECT_NEAR(light.exposure_factor(exposure), want, 1e-9);
    EXPECT_LT(light.exposure_factor(exposure), light.factor() - 1e-3);  // it turns away from the peak
    // Just before the move ends: the exposure's positions stop at the target (70), they do not run
    // on past it at the present velocity.
    while (g.gamma_now() < 69.8) {
        clk->advance(0.005);
        g.advance();
    }
    ASSERT_GT(g.gamma_velocity_now(), 0.5);
    const double g1 = g.gamma_now(), v1 = g.gamma_velocity_now();
    const double long_exposure = 1.0;
    double stopping = 0;
    for (int k = 0; k < 8; ++k)
        stopping += lam->intensity(0, std::min(70.0, g1 + v1 * long_exposure * (k + 0.5) / 8));
    stopping /= 8 * 5.66 * 5.66;
    EXPECT_NEAR(light.exposure_factor(long_exposure), stopping, 1e-9);
    EXPECT_GE(light.exposure_factor(long_exposure), lam->intensity(0, 70) / (5.66 * 5.66) - 1e-9);
    // Standing still, the mean is the present value.
    clk->advance(30);
    g.advance();
    EXPECT_EQ(g.gamma_velocity_now(), 0.0);
    EXPECT_DOUBLE_EQ(light.exposure_factor(exposure), light.factor());
}

TEST(gonio_light_ies, simulator_commands) {
    goniometer_sim sim;
    goniometer_light light(sim.device());
    spectrometer_device meter;
    light.couple(meter);
    const std::string ok = apply_goniometer_control(sim, &light, "gonio luminaire ies " + data + "luxcore_ASA_15M_R2.ies");
    EXPECT_EQ(ok.rfind("ok I_max=", 0), 0u) << ok;
    EXPECT_EQ(light.shape(), luminaire_shape::ies);
    EXPECT_EQ(meter.illuminance(), 1.0);
    const std::string bad = apply_goniometer_control(sim, &light, "gonio luminaire ies " + data + "lm63_2002_type_a.ies");
    EXPECT_EQ(bad.rfind("error: luminaire ies: lm63_2002_type_a.ies: photometric type", 0), 0u) << bad;
    EXPECT_EQ(light.truth()->c.size(), 73u);  // the refused file changed nothing
    EXPECT_EQ(apply_goniometer_control(sim, &light, "gonio tilt 2,5"), "error: tilt DEGREES");
    EXPECT_EQ(apply_goniometer_control(sim, &light, "gonio tilt 2.5"), "ok");
    EXPECT_EQ(apply_goniometer_control(sim, &light, "gonio flicker 3"), "ok");
    EXPECT_EQ(apply_goniometer_control(sim, &light, "gonio offset 0.01"), "ok");
    EXPECT_EQ(light.tilt(), 2.5);
    EXPECT_EQ(light.flicker(), 3.0);
    EXPECT_EQ(light.position_offset(), 0.01);
    EXPECT_EQ(apply_goniometer_control(sim, nullptr, "gonio flicker 3"), "error: no spectrometer to light");
}

}  // namespace
}  // namespace station::sim
