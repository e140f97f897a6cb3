// The simulated goniometer controller on a manual clock: reply grammar, motion, homing, the
// safety chain, faults on the wire and the light it sends to the spectrometer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sim/goniometer_connection.h"
#include "sim/goniometer_device.h"
#include "sim/goniometer_light.h"
#include "sim/spectrometer_device.h"
#include "support/manual_clock.h"

namespace station::sim {
namespace {

struct bench_wire {
    explicit bench_wire(goniometer_device_config cfg = {}) : clock(std::make_shared<station::test::manual_clock>()) {
        cfg.clock = clock;
        cfg.fast = true;
        dev = std::make_unique<goniometer_device>(cfg);
        conn = std::make_unique<goniometer_connection>(*dev, [this](std::string_view d) {
            out += d;
            return true;
        });
    }
    std::string ask(std::string_view cmd) {
        out.clear();
        conn->receive(std::string(cmd) + "\n");
        return out;
    }
    // Runs the model for `seconds` in small steps and returns what came on its own.
    std::string run(double seconds) {
        out.clear();
        for (double t = 0; t < seconds; t += 0.005) {
            clock->advance(0.005);
            dev->advance();
            conn->pump();
        }
        return out;
    }
    double pos(int axis) { return dev->snapshot().axes[axis - 1].position; }
    std::shared_ptr<station::test::manual_clock> clock;
    std::unique_ptr<goniometer_device> dev;
    std::unique_ptr<goniometer_connection> conn;
    std::string out;
};

int count(const std::string& s, const std::string& part) {
    int n = 0;
    for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

TEST(gonio_sim, replies_and_settings) {
    bench_wire w;
    EXPECT_EQ(w.ask("P1"), "P1:0.00\r\n");
    w.dev->place(1, -0.001);
    EXPECT_EQ(w.ask("P1"), "P1:0.00\r\n");  // never "-0.00"
    EXPECT_EQ(w.ask("runtime1"), "Czas pracy M: 1234.50\r\nOgraniczenia silnika M: min=-103.00, max=103.00\r\n");
    EXPECT_EQ(w.ask("runtime2"), "Czas pracy N: 321.25\r\nOgraniczenia silnika N: min=-130.00, max=0.00\r\n");
    EXPECT_EQ(w.ask("speed1 50"), "");
    EXPECT_EQ(w.ask("getSpeed1"), "getSpeed1:20.00\r\n");
    w.ask("speed2 70");
    w.ask("speed3 500");
    EXPECT_EQ(w.ask("getSpeed2"), "getSpeed2:50.00\r\n");
    EXPECT_EQ(w.ask("getSpeed3"), "getSpeed3:100.00\r\n");
    EXPECT_EQ(w.ask("LS1"), "LS1 LOW\r\n");
    w.dev->place(1, 3);
    EXPECT_EQ(w.ask("LS1"), "LS1 HIGH\r\n");
    EXPECT_EQ(w.ask("bogus"), "");
    EXPECT_EQ(w.ask("P 1"), "");
    EXPECT_EQ(w.dev->snapshot().unknown_commands, 2);
    const auto log = w.dev->command_log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front().text, "P1");
}

TEST(gonio_sim, relative_moves_accelerate_and_clamp_at_the_limits) {
    bench_wire w;
    w.ask("speed1 10");
    w.ask("M 10");
    w.run(0.25);
    const double early = w.pos(1);
    EXPECT_GT(early, 0);
    EXPECT_LT(early, 10 * 0.25);  // still accelerating (40 deg/s^2)
    w.run(2.0);
    EXPECT_EQ(w.pos(1), 10.0);
    w.ask("M -2.5");  // relative to where it is
    w.run(2.0);
    EXPECT_EQ(w.pos(1), 7.5);

    EXPECT_EQ(w.ask("M 200"), "[log15]\r\n");
    EXPECT_EQ(w.ask("L -500"), "[log14]\r\n");
    EXPECT_EQ(w.ask("N 5"), "[log16]\r\n");
    w.run(30);
    EXPECT_EQ(w.pos(1), 103.0);
    EXPECT_EQ(w.pos(3), -200.0);
    EXPECT_EQ(w.pos(2), 0.0);
    EXPECT_GT(w.dev->snapshot().axes[0].run_hours, 1234.5);

    w.ask("M -50");
    w.run(0.5);
    EXPECT_EQ(w.ask("STOP"), "[log36]\r\n");
    const double stopped_at = w.pos(1);
    w.run(1);
    EXPECT_EQ(w.pos(1), stopped_at);
}

TEST(gonio_sim, homing_gamma_c_and_custom_zero) {
    bench_wire w;
    w.dev->place(1, 30);
    EXPECT_EQ(w.ask("H"), "[log38]\r\n");
    const std::string during = w.run(10);
    EXPECT_EQ(count(during, "[log39]"), 1);
    EXPECT_EQ(w.pos(1), 0.0);
    EXPECT_EQ(w.ask("PE"), "PE:0.00\r\n");

    w.ask("G");
    EXPECT_EQ(w.run(5), "[log37]\r\n");
    EXPECT_EQ(w.pos(3), gonio_c_switch_reading);
    w.ask("L -4.1");
    w.run(2);
    EXPECT_EQ(w.pos(3), 0.0);  // the driver's back-off turn ends exactly at 0

    w.dev->faults().update([](goniometer_faults& f) { f.text_after_codes = true; });
    w.ask("G");
    EXPECT_EQ(w.run(5), "[log37] Zakończenie bazowania silnika L\r\n");
    w.dev->faults().clear();

    w.ask("M 5");
    w.run(2);
    EXPECT_EQ(w.ask("A"), "[log40]\r\n");
    EXPECT_EQ(w.ask("P10"), "P10:0.00\r\n");
    w.ask("M 2");
    w.run(2);
    EXPECT_EQ(w.ask("P10"), "P10:2.00\r\n");
    w.dev->reset();
    const std::string boot = w.run(0.01);
    EXPECT_EQ(boot.substr(0, 9), "[log32]\r\n");
    EXPECT_EQ(count(boot, "[log"), 9);
    EXPECT_EQ(w.ask("P10"), "P10:2.00\r\n");  // kept across the reset
    w.ask("H2");
    w.run(3);
    EXPECT_EQ(w.pos(1), 5.0);
}

TEST(gonio_sim, live_streams_custom_positions_every_50_ms) {
    bench_wire w;
    w.ask("speed1 5");
    w.ask("LIVE-90");
    const std::string s = w.run(1.0);
    EXPECT_NEAR(count(s, "P10:"), 20, 1);
    EXPECT_TRUE(w.dev->snapshot().live);
    w.ask("STOP");
    EXPECT_FALSE(w.dev->snapshot().live);
    EXPECT_EQ(count(w.run(0.5), "P10:"), 0);
}

TEST(gonio_sim, safety_latch) {
    bench_wire w;
    w.dev->set_safety_button(0, true);
    EXPECT_EQ(w.run(0.01), "[log22]\r\nBlokada bezpieczenstwa - wyslij Odblokuj\r\n");
    EXPECT_EQ(w.ask("M 1"), "Blokada bezpieczenstwa - wyslij Odblokuj\r\n");
    EXPECT_EQ(count(w.run(3.0), "Blokada bezpieczenstwa"), 3);
    EXPECT_EQ(w.pos(1), 0.0);
    EXPECT_EQ(w.ask("Odblokuj"), "Blokada bezpieczenstwa - wyslij Odblokuj\r\n");  // still held
    w.dev->set_safety_button(0, false);
    EXPECT_EQ(w.ask("Odblokuj"), "[log30]\r\n");
    EXPECT_EQ(w.ask("Odblokuj"), "[log31]\r\n");
    EXPECT_EQ(w.run(2.0), "");
    w.dev->set_safety_button(1, true);
    EXPECT_EQ(w.run(0.01).substr(0, 9), "[log23]\r\n");
}

TEST(gonio_sim, encoder_slip_and_stuck_axis) {
    bench_wire w;
    w.dev->faults().update([](goniometer_faults& f) { f.encoder_slip = 0.1; });
    w.ask("speed1 20");
    w.ask("M 30");
    EXPECT_EQ(count(w.run(3), "[log33]"), 1);
    EXPECT_LT(w.pos(1), 30);  // stopped once the encoder was more than 1 degree off
    EXPECT_NEAR(w.pos(1) - w.dev->snapshot().encoder, 1.0, 0.2);

    bench_wire s;
    s.dev->faults().update([](goniometer_faults& f) { f.stuck_axis = 3; });
    s.ask("L 10");
    s.ask("N -10");
    s.run(2);
    EXPECT_EQ(s.pos(3), 0.0);
    EXPECT_EQ(s.pos(2), -10.0);
}

TEST(gonio_sim, wire_faults) {
    bench_wire w;
    w.dev->place(1, 1.25);
    w.dev->place(3, 4);
    w.dev->faults().update([](goniometer_faults& f) { f.merge = true; });
    EXPECT_EQ(w.ask("P10"), "");
    EXPECT_EQ(w.ask("P30"), "P10:1.25P30:4.00\r\n");
    w.dev->faults().update([](goniometer_faults& f) {
        f.merge = false;
        f.silent = true;
    });
    EXPECT_EQ(w.ask("P1"), "");
    w.dev->faults().update([](goniometer_faults& f) {
        f.silent = false;
        f.garbage = true;
    });
    const std::string g = w.ask("P1");
    EXPECT_EQ(g.size(), std::string("P1:1.25\r\n").size());
    EXPECT_EQ(g.find('\n'), g.size() - 1);
    w.dev->faults().clear();
    std::vector<std::string> pieces;
    goniometer_connection split(*w.dev, [&](std::string_view d) {
        pieces.emplace_back(d);
        return true;
    });
    w.dev->faults().update([](goniometer_faults& f) {
        f.split_parts = 2;
        f.split_pause = 0.15;
    });
    split.receive("P1\n");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0] + pieces[1], "P1:1.25\r\n");
    // A command line too long is thrown away up to its LF.
    w.dev->faults().clear();
    EXPECT_EQ(w.ask(std::string(300, 'x') + "\nP1"), "P1:1.25\r\n");
}

TEST(gonio_sim, light_factor) {
    struct row {
        luminaire_shape shape;
        double a, aim, gamma, c, z, want;
    };
    const double r = gonio_distance_m;
    for (const auto& t : std::initializer_list<row>{
             {luminaire_shape::lambert, 0, 0, 0, 0, 0, 1.0},
             {luminaire_shape::lambert, 0, 0, 60, 0, 0, 0.5},
             {luminaire_shape::lambert, 0, 0, -60, 123, 0, 0.5},
             {luminaire_shape::lambert, 0, 0, 95, 0, 0, 0.0},
             {luminaire_shape::lambert, 0, 10, 70, 0, 0, 0.5},
             {luminaire_shape::uniform, 0, 0, 95, 0, 0, 1.0},
             {luminaire_shape::asym, 0.5, 0, 30, 0, 0, std::cos(M_PI / 6) * 1.25},
             {luminaire_shape::asym, 0.5, 0, -30, 0, 0, std::cos(M_PI / 6) * 0.75},  // C' = C + 180
             {luminaire_shape::uniform, 0, 0, 0, 0, -130, (r / (r + 0.13)) * (r / (r + 0.13))},
         })
        EXPECT_NEAR(gonio_light_factor(t.shape, t.a, t.aim, t.gamma, t.c, t.z), t.want, 1e-12)
            << t.gamma << " " << t.c << " " << t.z;
}

// The model moves on in steps of its own thread; a step that a busy machine holds up must not
// leave the light at the old position: it follows the axis to the clock's now, up to its target.
TEST(gonio_sim, the_light_follows_the_axis_between_model_steps) {
    bench_wire w;
    goniometer_light light(*w.dev);
    w.ask("speed1 1");
    w.ask("M 20");
    w.run(1.0);  // at its speed of 1 deg/s
    const double g0 = w.pos(1);
    EXPECT_NEAR(light.factor(), std::cos(g0 * M_PI / 180), 1e-9);
    w.clock->advance(2.0);  // no model step meanwhile
    EXPECT_NEAR(light.factor(), std::cos((g0 + 2.0) * M_PI / 180), 1e-6);
    // An exposure of 1 s from now: the mean over the next second's positions.
    double mean = 0;
    for (int k = 0; k < 8; ++k) mean += std::cos((g0 + 2.0 + (k + 0.5) / 8) * M_PI / 180) / 8;
    EXPECT_NEAR(light.exposure_factor(1.0), mean, 1e-6);
    w.clock->advance(60);  // far past the target: stopped there
    EXPECT_NEAR(light.factor(), std::cos(20 * M_PI / 180), 1e-9);
}

TEST(gonio_sim, light_reaches_the_simulated_spectrometer) {
    goniometer_device g;
    goniometer_light light(g);
    spectrometer_device meter;
    meter.set_illuminance(500);
    const double at_zero = meter.spectral_irradiance(555);
    light.couple(meter);
    struct row {
        double gamma, c, ratio;
    };
    for (const auto& t : std::initializer_list<row>{{0, 0, 1.0}, {60, 0, 0.5}, {0, 90, 1.0}, {0, -170, 1.0}, {95, 0, 0.0}}) {
        g.place(1, t.gamma);
        g.place(3, t.c);
        EXPECT_NEAR(meter.spectral_irradiance(555) / at_zero, t.ratio, 1e-12) << t.gamma << " " << t.c;
    }
    light.set_aim(60);  // the luminaire points at the sensor at gamma 60
    EXPECT_NEAR(meter.spectral_irradiance(555) / at_zero, std::cos(35 * M_PI / 180), 1e-12);  // 95 - 60
    g.place(1, 60);
    EXPECT_NEAR(meter.spectral_irradiance(555) / at_zero, 1.0, 1e-12);
    meter.set_illuminance_factor({});
}

}  // namespace
}  // namespace station::sim
