/*
 * Pins the numeric rules of the DMX sequences with small tables of inputs and expected results,
 * then drives point_wait through its waiting, reading and retry paths. The rule tests call free
 * functions and share no state. The point_wait tests pass the time and the frame count into step()
 * by hand, so no real clock or device is involved. A scripted reader stands in for the instrument:
 * point_wait asks it for a reading, the test places an answer, and the following step() picks it
 * up.
 */
#include "sequences/dmx_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace station::dmx_rules {
namespace {

// Lookup goes by the exact operator text, and one code can serve several texts: "pot" covers both
// speed modes, and only the centre flag tells them apart.
TEST(dmx_rules, calibration_mode_table) {
    struct row {
        const char* text;
        const char* code;
        bool speed, centre, unchosen;
    };
    for (const row& r : std::vector<row>{{"Only Pan and Tilt", "bez", false, false, false},
                                         {"With Centre", "auto", false, true, false},
                                         {"With Speed", "pot", true, false, false},
                                         {"With Centr and Speed", "pot", true, true, false},
                                         {"Only Center", "center", false, false, false},
                                         {"-choose calibration mode-", " ", false, false, true}}) {
        SCOPED_TRACE(r.text);
        const auto m = calibration_mode_of(r.text);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->code, r.code);
        EXPECT_EQ(m->speed, r.speed);
        EXPECT_EQ(m->centre, r.centre);
        EXPECT_EQ(is_unchosen(*m), r.unchosen);
    }
    // The accepted texts mix spellings ("With Centre", "Only Center", "With Centr and Speed"), so
    // a near miss must give no mode instead of the closest one.
    EXPECT_FALSE(calibration_mode_of("With Center"));
}

// The angle comes from linear interpolation between two samples. In the first row the light falls
// from 80 to 40 and the level is 50, so the fraction is (80 - 50) / (80 - 40) = 0.75 and the angle
// 1.0 + 0.75 * 0.5 = 1.375.
TEST(dmx_rules, crossing_angles_interpolate_in_both_directions) {
    struct row {
        double a_prev, e_prev, a, e, level, want;
    };
    for (const row& r : std::vector<row>{
             {1.0, 80, 1.5, 40, 50, 1.375},     // falling towards positive angles
             {-1.0, 80, -1.5, 40, 50, -1.375},  // falling towards negative angles
             {2.0, 10, 3.0, 60, 35, 2.5},       // rising
             {0.5, 30, 1.0, 30, 30, 1.0},       // equal readings: the current angle
             {0, 100, 0.5, 20, 20, 0.5},        // exactly at the current sample
         }) {
        EXPECT_NEAR(crossing_angle(r.a_prev, r.e_prev, r.a, r.e, r.level), r.want, 1e-12)
            << r.a_prev << " " << r.e_prev << " " << r.a << " " << r.e;
    }
    EXPECT_TRUE(falling_crossing(80, 40, 50));
    EXPECT_FALSE(falling_crossing(40, 80, 50));
    EXPECT_TRUE(rising_crossing(40, 80, 50));
    // Two equal readings on the level count as a crossing. This is why crossing_angle needs an
    // answer for equal readings, where interpolation would divide by zero.
    EXPECT_TRUE(falling_crossing(50, 50, 50));
    // Both readings already lie above the level, so rising alone is not enough.
    EXPECT_FALSE(rising_crossing(60, 80, 50));
}

// Pan is asin(cos C * sin gamma) and tilt is atan(sin C * tan gamma). At C 45, gamma 60 that gives
// about 37.76 and 50.77 degrees, so off the main planes neither angle equals gamma.
TEST(dmx_rules, c_gamma_conversion) {
    constexpr double pi = std::numbers::pi;
    struct row {
        double c, gamma, pan, tilt;
    };
    for (const row& r : std::vector<row>{{0, 30, 30, 0},
                                         {180, 30, -30, 0},
                                         {90, 30, 0, 30},
                                         {270, 30, 0, -30},
                                         {45, 0, 0, 0},
                                         {45, 60, std::asin(std::cos(pi / 4) * std::sin(pi / 3)) * 180 / pi,
                                          std::atan(std::sin(pi / 4) * std::tan(pi / 3)) * 180 / pi}}) {
        const head_angles h = c_gamma_to_head(r.c, r.gamma);
        EXPECT_NEAR(h.pan, r.pan, 1e-9) << r.c << "/" << r.gamma;
        EXPECT_NEAR(h.tilt, r.tilt, 1e-9) << r.c << "/" << r.gamma;
    }
    // C0 and C180 leave tilt at exactly 0 even at gamma 90 (tan 90 would be huge).
    EXPECT_EQ(c_gamma_to_head(180, 90).tilt, 0.0);
    EXPECT_NEAR(c_gamma_to_head(180, 90).pan, -90, 1e-9);
}

TEST(dmx_rules, axis_values_stay_in_the_slots) {
    // 65536 / 540 units per degree around the middle.
    const double u = 65536.0 / 540;
    // 10 degrees is 1213.63 units, so the sum 33981.63 rounds to 33982.
    EXPECT_EQ(axis_value(32768, 10, u), std::uint16_t(std::lround(32768 + 10 * u)));
    // -270 degrees lands exactly on 0, the lowest value a slot pair holds. The range is therefore
    // lopsided: +270 is refused just below.
    EXPECT_EQ(axis_value(32768, -270, u), std::uint16_t(0));
    EXPECT_FALSE(axis_value(32768, 270, u));  // 65536 does not fit
    EXPECT_FALSE(axis_value(32768, -271, u));
    // NaN must be refused before the conversion to an integer, which C++ leaves undefined for it.
    EXPECT_FALSE(axis_value(32768, std::nan(""), u));
    // The high byte goes to the coarse slot and the low byte to the fine one.
    EXPECT_EQ(split(0x12ab).coarse, 0x12);
    EXPECT_EQ(split(0x12ab).fine, 0xab);
}

// The exact comparisons hold only if each value is start + index * step. Adding 0.2 repeatedly
// would gather rounding error and miss 0.0 and the end value.
TEST(dmx_rules, fine_sweeps_count_by_integer_steps) {
    const auto pan = counter_sweep(-2, 0.2, 21), tilt = counter_sweep(-4, 0.2, 41);
    ASSERT_EQ(pan.size(), 21u);
    ASSERT_EQ(tilt.size(), 41u);
    EXPECT_EQ(pan.front(), -2.0);
    EXPECT_EQ(pan.back(), 2.0);
    EXPECT_EQ(pan[10], 0.0);
    EXPECT_EQ(tilt.back(), 4.0);
    EXPECT_EQ(tilt[20], 0.0);
}

TEST(dmx_rules, speed_step_rules) {
    // These values fit one fiftieth of the argument, capped at 0.5: 10 / 50 = 0.2, 24 / 50 = 0.48,
    // and from 25 upwards 0.5. Zero yields no step.
    EXPECT_EQ(speed_test_step(10), 0.2);
    EXPECT_EQ(speed_test_step(24), 0.48);
    EXPECT_EQ(speed_test_step(25), 0.5);
    EXPECT_EQ(speed_test_step(60), 0.5);
    EXPECT_FALSE(speed_test_step(0));

    // Below a01 = 1.0 by 0.2: 0, 0.2, ... 0.8, then 11 more.
    const auto angles = speed_test_angles(0.2, 1.0);
    // Five angles below 1.0 and eleven from 1.0 on make 16, so the last is 1.0 + 10 * 0.2 = 3.0.
    ASSERT_EQ(angles.size(), 16u);
    EXPECT_EQ(angles[4], 0.8);
    EXPECT_EQ(angles[5], 1.0);
    EXPECT_EQ(angles.back(), 3.0);

    // The four columns belong to the steps 0.5, 0.25, 0.125 and 0.0625. A column passes with d up
    // to 5 and m below 25, and the shortest passing step wins: with d 3, 6, 4, 8 that is 0.125,
    // although 0.25 fails. If no column passes, the result is 1.0.
    struct row {
        std::array<double, 4> d, m;
        double want;
    };
    for (const row& r : std::vector<row>{
             {{3, 6, 4, 8}, {1, 1, 1, 1}, 0.125},  // the largest passing step, not the first failing
             {{1, 1, 1, 1}, {1, 1, 1, 1}, 0.0625},
             {{1, 1, 1, 1}, {1, 1, 1, 25}, 0.125},  // M must stay below 25
             {{6, 6, 6, 6}, {1, 1, 1, 1}, 1.0},
             {{5, 9, 9, 9}, {24, 1, 1, 1}, 0.5},
         })
        EXPECT_EQ(choose_speed_step(r.d, r.m), r.want);

    // Differences are percentages of the first list: 10 of 100 and 5 of 50 are both 10 %. The
    // count of 2 leaves out the third pair.
    EXPECT_EQ(speed_differences({100, 50, 10}, {90, 55, 0}, 2), (std::vector<double>{10, 10}));
    EXPECT_EQ(mean_of_first({100, 50, 10}, 2), 75);
    // 12 and 8 are equally far from 10, and the earlier index wins the tie.
    EXPECT_EQ(nearest_index({100, 60, 30, 12, 8, 1}, 10), 3u);
}

// Each y belongs to the averaging count at the same index, and the result is the first count whose
// value lies within 1 % of the settled level. Here 90 and 98.9 are too far off and 99.5 passes.
TEST(dmx_rules, stability_counts_and_fallbacks) {
    std::vector<double> y(std::size(stability_counts), 100.0);
    y[0] = 90;
    y[1] = 98.9;
    y[2] = 99.5;  // first within 1 %
    EXPECT_EQ(stability_count(y, 50), 3);
    y[2] = 101;   // 1 % is not less than 1 %
    y[3] = 101;
    EXPECT_EQ(stability_count(y, 50), 8);
    std::vector<double> dark(std::size(stability_counts), 0.0);
    // An all-zero curve gives no level to measure a percentage against, so the caller's fallback
    // is returned.
    EXPECT_EQ(stability_count(dark, 50), 50);
    EXPECT_EQ(stability_count(dark, measurement_stability_fallback(2000)), 26);
    EXPECT_EQ(measurement_stability_fallback(100000), 1);
    EXPECT_EQ(measurement_stability_fallback(0), 50);
}

TEST(dmx_rules, scales_and_centres) {
    // Units per degree become a range in degrees, rounded to one decimal: 65536 / 120 = 546.13 is
    // stored as 546.1.
    EXPECT_EQ(stored_range(120), 546.1);
    EXPECT_EQ(stored_range(65536.0 / 540), 540.0);
    // Both flip results agree with 180 + 2.5 * p25: -4 gives 170, and -6 in its place gives 165.
    EXPECT_EQ(flip_angle(-4, -6), 170);
    EXPECT_EQ(flip_angle(0, -6), 165);  // p25 missing: p50 takes its place
    // The centre is the mean of the midpoints of the paired edges: (-3 + 5) / 2 and (-2 + 4) / 2
    // are both 1. An edge of 0 means not found, so its level must drop out or it would pull the
    // centre to 5 / 3.
    EXPECT_EQ(centre_of_edges({-3, -2, 0}, {5, 4, 6}), 1.0);  // 25 % level left out
    EXPECT_EQ(centre_of_edges({0, 0, 0}, {5, 4, 6}), 0.0);
}

TEST(dmx_rules, spot_table_pairs_opposite_planes) {
    std::vector<spot_row> table{{0, 0, 1000}};
    // Builds the five level rows of one plane; a gamma of 0 in the list leaves that level empty,
    // as if it had not been found.
    const auto rows = [](double c, std::vector<double> g) {
        std::array<std::optional<spot_row>, 5> found;
        for (std::size_t i = 0; i < 5; ++i)
            if (g[i] != 0) found[i] = spot_row{c, g[i], 10.0 * static_cast<double>(i)};
        return spot_plane_rows(c, found);
    };
    for (const auto& r : {rows(0, {3, 4, 5, 6, 0}), rows(180, {2, 3, 4, 5, 9}), rows(90, {1, 2, 0, 4, 5}),
                          rows(270, {2, 3, 1, 0, 6})})
        table.insert(table.end(), r.begin(), r.end());
    // One centre row plus four planes of five rows. A missing level still takes up a row, so the
    // positions in the table stay fixed.
    ASSERT_EQ(table.size(), 21u);
    EXPECT_EQ(table[5].c, 0);  // the missing 1 % level of C0
    EXPECT_EQ(table[5].gamma, 0);
    EXPECT_EQ(table[5].e, 0);
    const head_angles off = spot_offsets(table);
    EXPECT_DOUBLE_EQ(off.pan, 0.5);  // four pairs of (g - h) / 2 = 0.5; the 1 % pair skipped
    // C90 against C270: levels 75, 50, 1 pair up: (-0.5 - 0.5 - 0.5) / 3.
    EXPECT_DOUBLE_EQ(off.tilt, -0.5);
    // With only the centre row there are no pairs to average, and the offset must be 0, not 0 / 0.
    EXPECT_EQ(spot_offsets({{0, 0, 1}}).pan, 0.0);
}

TEST(dmx_rules, gamma_and_plane_lists) {
    const auto g7 = gamma_list(7);
    // 90 is not a multiple of 7, so it is appended after 84 and the last interval is shorter than
    // the rest.
    EXPECT_EQ(g7, (std::vector<double>{0, 7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 77, 84, 90}));
    const auto g1 = gamma_list(1);
    ASSERT_EQ(g1.size(), 91u);
    EXPECT_EQ(g1.back(), 90);
    const auto g01 = gamma_list(0.1);
    ASSERT_EQ(g01.size(), 901u);
    EXPECT_EQ(g01[333], 33.3);
    EXPECT_EQ(g01.back(), 90);
    // A zero step would never reach 90, so the list comes back empty.
    EXPECT_TRUE(gamma_list(0).empty());

    // Each plane is followed directly by its opposite, C and C + 180, and C runs up to but not
    // including 180.
    EXPECT_EQ(plane_order(45), (std::vector<double>{0, 180, 45, 225, 90, 270, 135, 315}));
    EXPECT_EQ(plane_order(90), (std::vector<double>{0, 180, 90, 270}));
    EXPECT_EQ(plane_order(180), (std::vector<double>{0, 180}));
    EXPECT_EQ(plane_order(1).size(), 360u);

    EXPECT_EQ(point_settle(0.1, 0.01), 0.01);
    EXPECT_EQ(point_settle(1, 0.01), 1.0);
    EXPECT_TRUE(out_of_spot(0.5, 1000));  // 0.05 %
    EXPECT_FALSE(out_of_spot(2, 1000));
}

TEST(dmx_rules, start_checks_and_names) {
    struct row {
        double c, y, r;
        const char* error;  // nullptr: accepted
    };
    // 22.5 divides the circle evenly yet is refused, as is 100, which does not divide it. The NaN
    // distance needs its own row because a plain "<= 0" test lets it through.
    for (const row& r : std::vector<row>{{90, 1, 2.5, nullptr},
                                         {45, 0.1, 2.5, nullptr},
                                         {0, 1, 2.5, "Incorrect C step!"},
                                         {100, 1, 2.5, "Incorrect C step!"},
                                         {22.5, 1, 2.5, "Incorrect C step!"},
                                         {90, 0, 2.5, "Incorrect y step!"},
                                         {90, -1, 2.5, "Incorrect y step!"},
                                         {90, 1, 0, "SET MEASUREMENTS DISTANCE!"},
                                         {90, 1, std::nan(""), "SET MEASUREMENTS DISTANCE!"}}) {
        const status s = check_measurement_steps(r.c, r.y, r.r);
        if (!r.error) {
            EXPECT_TRUE(s) << r.c << " " << r.y << " " << r.r;
        } else {
            ASSERT_FALSE(s) << r.c << " " << r.y << " " << r.r;
            EXPECT_EQ(s.err().what(), r.error);
        }
    }
    EXPECT_EQ(spectrum_file_name(0, 0, 0), "C0_y_0.0.sepctr");
    // The sign of the angle is dropped from the name, since the plane already tells the side.
    EXPECT_EQ(spectrum_file_name(180, 1, -3.5), "C180_y_3.5.sepctr");
    EXPECT_EQ(spectrum_file_name(90, 2, 12.5), "C90.0_y_12.5.sepctr");
    EXPECT_EQ(line_colour(225, "x"), "blue");
    EXPECT_EQ(line_colour(315, "x"), "orange");
    EXPECT_EQ(line_colour(270, "x"), "green");
    EXPECT_EQ(line_colour(180, "x"), "yellow");
    // A plane without a colour of its own keeps the colour passed in.
    EXPECT_EQ(line_colour(10, "green"), "green");

    EXPECT_EQ(result_folder(2026, 3, 7, 4, 5, 9, "Spot 300"), "DMX_LID/2026-03-07/4_5_9_Spot_300");
    const std::string bad = result_folder(2026, 3, 7, 4, 5, 9, "a/b\\c:*?\"<>|\n..");
    EXPECT_EQ(bad.find_first_of("\\:*?\"<>|\n", 0), std::string::npos);
    // Only the two separators of the folder scheme may remain; a slash from the typed name would
    // open another folder level.
    EXPECT_EQ(std::count(bad.begin(), bad.end(), '/'), 2);
    // The prefix up to and including "4_5_9_" is 25 characters long. A name of two dots must not
    // survive, as it could be read as the parent folder.
    EXPECT_EQ(result_folder(2026, 3, 7, 4, 5, 9, "..").substr(25), "__");
    EXPECT_LE(result_folder(2026, 3, 7, 4, 5, 9, std::string(300, 'x')).size(), 100u);
    EXPECT_FALSE(finite_number("nan"));
    EXPECT_FALSE(finite_number("inf"));
    // A decimal comma is accepted like a point.
    EXPECT_EQ(finite_number("2,5"), 2.5);
}


// A reader that answers what it is told, when it is told; requests and cancels counted.
struct scripted_reader final : dmx_reader_port {
    std::optional<dmx_reading> answer;
    int requests = 0, cancels = 0, last_average = 0;
    bool connected() const override { return true; }
    bool request(int average) override {
        ++requests;
        last_average = average;
        // A request discards any answer set earlier, so a test must set its answer after the
        // request it belongs to.
        answer.reset();
        return true;
    }
    // Hands an answer over once; a second poll without a new answer returns nothing.
    std::optional<dmx_reading> poll() override {
        auto a = answer;
        answer.reset();
        return a;
    }
    void cancel() override { ++cancels; }
    void reconnect() override {}
    void auto_time(long) override {}
    double integration_time_us() const override { return 0; }
    long stability_auto_time() override { return 0; }
    void set_integration_time(long) override {}
    std::vector<double> stability_spectrum() override { return {}; }
    double y_of(const std::vector<double>&) const override { return 0; }
};

dmx_reading lx(double e) {
    dmx_reading r;
    r.E = e;
    return r;
}

TEST(dmx_point_wait, the_settle_time_starts_with_the_frame_after_the_move) {
    scripted_reader r;
    point_wait w(r, 10);
    // Arguments are the frame count at the move, the settle time and the state to go on to. The
    // clock starts two frames later, at count 9, because frame 8 may have been put together before
    // the move.
    w.settle_then_read(7, 0.5, 3.1);  // 7 frames sent as the move was written
    EXPECT_TRUE(w.step(0.0, 8, 4).busy);
    EXPECT_TRUE(w.step(5.0, 8, 4).busy);  // the frame that may predate the move: still no clock
    EXPECT_EQ(r.requests, 0);
    EXPECT_TRUE(w.step(6.0, 9, 4).busy);  // the settle time starts here
    EXPECT_TRUE(w.step(6.4, 9, 4).busy);
    EXPECT_EQ(r.requests, 0);
    // 6.0 + 0.5: the request goes out on the first step that reaches the end of the settle time.
    EXPECT_TRUE(w.step(6.5, 10, 4).busy);
    EXPECT_EQ(r.requests, 1);
    EXPECT_EQ(r.last_average, 4);
    EXPECT_DOUBLE_EQ(w.request_time(), 6.5);
    r.answer = lx(12);
    const auto o = w.step(6.6, 10, 4);
    ASSERT_TRUE(o.reading);
    EXPECT_EQ(o.reading->E, 12);
    EXPECT_EQ(o.next, 3.1);
    EXPECT_FALSE(w.step(6.7, 10, 4).busy);  // nothing pending: the state runs
}

TEST(dmx_point_wait, late_failed_and_lost_readings_are_asked_again) {
    struct row {
        const char* fault;
        double retry_pause;
    };
    for (const row c : {row{"late", 0}, row{"late", 1}, row{"failed", 0}, row{"failed", 1}, row{"lost", 0}}) {
        SCOPED_TRACE(std::string(c.fault) + ", retry pause " + std::to_string(c.retry_pause));
        scripted_reader r;
        point_wait w(r, 10);
        // The reading is requested at once, without waiting for a step; the last argument is the
        // pause before it is asked again.
        w.read_now(0, 19.111, 1, c.retry_pause);
        ASSERT_EQ(r.requests, 1);
        double t = 0;
        if (std::string(c.fault) == "late") {
            EXPECT_TRUE(w.step(10.0, 0, 1).busy);  // not yet late
            EXPECT_EQ(r.requests, 1);
            t = 10.01;
            EXPECT_TRUE(w.step(t, 0, 1).busy);
            EXPECT_EQ(r.cancels, 1);
        } else if (std::string(c.fault) == "failed") {
            // A negative E marks a failed reading: it is swallowed and asked again, never passed
            // on to the state.
            r.answer = lx(-1);
            t = 1;
            const auto o = w.step(t, 0, 1);
            EXPECT_TRUE(o.busy);
            EXPECT_FALSE(o.reading);
        } else {
            w.lost();
            w.lost();  // one cancel however long it lasts
            EXPECT_EQ(r.cancels, 1);
            w.found();
            t = 30;
            EXPECT_TRUE(w.step(t, 0, 1).busy);
        }
        // With a pause, the repeat is due a full second after the fault was noticed: 0.99 s is too
        // early, 1.0 s is enough. Without one, the repeat has already gone out in the step above.
        if (c.retry_pause > 0) {
            EXPECT_EQ(r.requests, 1);
            EXPECT_TRUE(w.step(t + 0.99, 0, 1).busy);
            EXPECT_EQ(r.requests, 1);
            t += 1.0;
            EXPECT_TRUE(w.step(t, 0, 1).busy);
        }
        ASSERT_EQ(r.requests, 2);
        r.answer = lx(5);
        const auto o = w.step(t + 0.1, 0, 1);
        ASSERT_TRUE(o.reading);
        // The follow-up state survives the retry, so the sequence goes on as if the first reading
        // had arrived.
        EXPECT_EQ(o.next, 19.111);
    }
}

TEST(dmx_point_wait, a_pause_then_a_reading_and_a_reset_drops_the_reading) {
    scripted_reader r;
    point_wait w(r, 10);
    w.pause_then_read(0, 2, 2.1);
    EXPECT_TRUE(w.step(1.99, 0, 1).busy);
    EXPECT_EQ(r.requests, 0);
    EXPECT_TRUE(w.step(2.0, 0, 1).busy);
    EXPECT_EQ(r.requests, 1);
    EXPECT_TRUE(w.reading());
    // Reset cancels the pending request and forgets the wait, so the answer set below is not taken
    // as a reading.
    w.reset();
    EXPECT_EQ(r.cancels, 1);
    EXPECT_FALSE(w.reading());
    r.answer = lx(5);
    EXPECT_FALSE(w.step(3, 0, 1).busy);
    // A plain pause ends with the state's own action.
    w.pause(10, 1);
    EXPECT_TRUE(w.step(10.5, 0, 1).busy);
    EXPECT_FALSE(w.step(11, 0, 1).busy);
}

}  // namespace
}  // namespace station::dmx_rules
