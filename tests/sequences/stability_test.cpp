// The stability sequence: its rules on a manual clock against a scripted source, then the whole
// run against the simulated instrument through the point reader on a scaled clock.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sequences/point_reader.h"
#include "sequences/stability.h"
#include "sim_fixture.h"

namespace {

using station::stability_quantity;
using station::stability_reading;
using station::stability_row;
using station::stability_sequence;

struct manual_clock final : station::clock {
    double t = 1000;
    double now() const override { return t; }
    void sleep(double s) override { t += s; }
};

// A source whose readings take `measuring_s` of clock time; `silent` keeps the current one from
// ever returning, `E` values are handed out in turn (the last one repeats).
struct scripted_reader final : station::stability_reader {
    explicit scripted_reader(manual_clock& c) : clock(c) {}
    manual_clock& clock;
    bool conn = true;
    bool silent = false;
    double measuring_s = 2;
    std::deque<double> E{100.0};
    bool running = false;
    double started_at = 0;
    int starts = 0, cancels = 0, overlaps = 0, averaging = 0;
    std::vector<bool> czy_tab;

    bool connected() const override { return conn; }
    double last_time() const override { return 1000; }
    void set_averaging(int N) override { averaging = N; }
    bool start(double, bool tab) override {
        if (!conn) return false;
        if (running) ++overlaps;
        running = true;
        started_at = clock.t;
        ++starts;
        czy_tab.push_back(tab);
        return true;
    }
    bool take(stability_reading& out) override {
        if (!running || silent || clock.t - started_at < measuring_s) return false;
        running = false;
        out = {};
        out.E = E.front();
        if (E.size() > 1) E.pop_front();
        out.ok = out.E >= 0;
        out.x = 0.44757;
        out.y = 0.40746;
        out.CCT = 2856;
        return true;
    }
    void cancel() override {
        running = false;
        ++cancels;
    }
};

struct stability_rules : ::testing::Test {
    std::shared_ptr<manual_clock> clock = std::make_shared<manual_clock>();
    scripted_reader reader{*clock};
    std::vector<std::string> log, status;
    std::vector<double> band_reference;  // the value each row was drawn with
    std::vector<bool> button;
    std::unique_ptr<stability_sequence> seq;

    void SetUp() override {
        stability_sequence::hooks h;
        h.log = [this](const std::string& s) { log.push_back(s); };
        h.status = [this](const std::string& s, const std::string&) { status.push_back(s); };
        h.row_added = [this](const stability_row& r) { band_reference.push_back(r.E); };
        h.button = [this](bool running) { button.push_back(running); };
        seq = std::make_unique<stability_sequence>(reader, clock, h);
    }

    // Ticks every `tick` s until the run ends or `limit` s have passed.
    void run(double limit, double tick = 0.01) {
        const double until = clock->t + limit;
        while (seq->running() && clock->t < until) {
            seq->step();
            clock->t += tick;
        }
    }
    std::size_t count(const std::string& s) const { return static_cast<std::size_t>(std::count(status.begin(), status.end(), s)); }
};

TEST_F(stability_rules, RowsFollowStepDurationAndMeasuringTime) {
    struct row {
        double duration, step, measuring;
        std::vector<double> expected_s;  // times of the rows since the start
    };
    const row cases[] = {
        {1.0, 0.5, 2.0, {2, 34, 66}},      // about 0, 0.5 and 1.0 min plus the measuring time
        {0.0, 0.5, 2.0, {2}},              // duration 0: one row
        {0.1, 0.0, 2.0, {2, 4, 6, 8}},     // step 0: back to back, the last one started at 0.1 min
        {1.0, 2.0, 1.0, {1}},              // a step longer than the duration: ends at the duration
    };
    for (const auto& c : cases) {
        reader.measuring_s = c.measuring;
        seq->duration_t_stability = c.duration;
        seq->step_t_stability = c.step;
        status.clear();
        seq->do_stability_custom();
        run(1000);
        ASSERT_FALSE(seq->running()) << c.duration << "/" << c.step;
        const auto& rows = seq->tablica_stability();
        ASSERT_EQ(rows.size(), c.expected_s.size()) << c.duration << "/" << c.step;
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_NEAR(rows[i].t_min * 60, c.expected_s[i], 0.15) << c.duration << "/" << c.step << " row " << i;
        EXPECT_EQ(count("END Stability Measurement"), 1u);
        EXPECT_EQ(log.back(), "\n### END Stability Measurement");
        EXPECT_EQ(reader.overlaps, 0);
    }
    EXPECT_EQ(button.front(), true);
    EXPECT_EQ(button.back(), false);
}

TEST_F(stability_rules, EightHoursAtHalfMinuteStepsNeverOverlap) {
    reader.measuring_s = 2;
    seq->duration_t_stability = 480;
    seq->step_t_stability = 0.5;
    seq->do_stability_custom();
    run(480 * 60 + 600);
    ASSERT_FALSE(seq->running());
    // 480 / (0.5 + measuring time) + 1 rows.
    const double expected = 480.0 / (0.5 + 2.0 / 60) + 1;
    EXPECT_NEAR(static_cast<double>(seq->tablica_stability().size()), expected, 3);
    EXPECT_EQ(reader.overlaps, 0);
    EXPECT_EQ(reader.starts, static_cast<int>(seq->tablica_stability().size()));
}

TEST_F(stability_rules, SilentReadingIsAbandonedAfterFifteenSecondsAndFailedOnesRetried) {
    seq->duration_t_stability = 0;
    reader.silent = true;
    seq->do_stability_custom();
    run(14);
    EXPECT_EQ(reader.starts, 1);
    run(6);  // silent for 20 s in all
    EXPECT_EQ(reader.starts, 2);
    EXPECT_EQ(reader.cancels, 1);
    ASSERT_EQ(reader.czy_tab.size(), 2u);
    EXPECT_FALSE(reader.czy_tab[0]);
    EXPECT_TRUE(reader.czy_tab[1]);  // the retry updates the results table
    reader.silent = false;
    run(100);
    EXPECT_FALSE(seq->running());
    ASSERT_EQ(seq->tablica_stability().size(), 1u);

    // E = -1: nothing recorded, a new reading at once.
    reader.E = {-1, -1, 250.5};
    reader.starts = 0;
    seq->do_stability_custom();
    run(100);
    EXPECT_EQ(reader.starts, 3);
    ASSERT_EQ(seq->tablica_stability().size(), 1u);
    EXPECT_DOUBLE_EQ(seq->tablica_stability()[0].E, 250.5);
    EXPECT_EQ(reader.overlaps, 0);
}

TEST_F(stability_rules, LostConnectionWaitsAndContinuesAfterReplug) {
    seq->duration_t_stability = 1;
    seq->step_t_stability = 0.5;
    reader.measuring_s = 2;
    seq->do_stability_custom();
    run(1);  // a reading in flight
    ASSERT_EQ(seq->state(), 2);
    reader.conn = false;
    const std::string lost = "Error comunication with spectrometer.Waiting  for reconnect.";
    for (int i = 0; i < 50; ++i) {
        seq->step();
        clock->t += 0.01;
    }
    EXPECT_EQ(count(lost), 50u);  // every tick
    EXPECT_EQ(seq->state(), 0.5);
    EXPECT_EQ(reader.cancels, 1);  // the pending reading given up once
    EXPECT_EQ(reader.starts, 1);
    reader.conn = true;
    run(0.3);
    EXPECT_EQ(reader.starts, 1);  // half a second before the next reading
    run(200);
    EXPECT_FALSE(seq->running());
    EXPECT_EQ(seq->tablica_stability().size(), 3u);
    EXPECT_EQ(count(lost), 50u);
}

TEST_F(stability_rules, StopAtOnceAndStartClearsTheSeries) {
    seq->duration_t_stability = 10;
    seq->step_t_stability = 0;
    seq->N_average_stability = 7;
    seq->do_stability_custom();
    run(10);
    EXPECT_EQ(reader.averaging, 7);
    EXPECT_GE(seq->tablica_stability().size(), 3u);
    seq->do_stability_custom();
    EXPECT_FALSE(seq->running());
    const auto rows = seq->tablica_stability().size();
    run(10);
    EXPECT_EQ(seq->tablica_stability().size(), rows);  // nothing more after STOP
    seq->do_stability_custom();
    EXPECT_TRUE(seq->tablica_stability().empty());
    EXPECT_EQ(seq->state(), 0);
}

TEST_F(stability_rules, TextsAndRounding) {
    reader.E = {123.45678};
    seq->duration_t_stability = 0;
    seq->do_stability_custom();
    run(100);
    ASSERT_EQ(seq->tablica_stability().size(), 1u);
    const stability_row& r = seq->tablica_stability()[0];
    EXPECT_DOUBLE_EQ(r.E, 123.457);
    EXPECT_DOUBLE_EQ(r.x, 0.4476);
    EXPECT_DOUBLE_EQ(r.y, 0.4075);
    EXPECT_EQ(log.at(0), "\n### Start Stability Measurement");
    EXPECT_EQ(status.at(0), "Start stability in time measurement.");
    EXPECT_EQ(log.at(1).rfind("\nTime : 0 min 2.0 s   ///  Measured Value : 123.457 lx", 0), 0u) << log.at(1);
    EXPECT_TRUE(std::find(status.begin(), status.end(), "Measured Value :  E= 123.457 lx  // CCT= 2856 K") !=
                status.end());
    EXPECT_EQ(station::stability_time_text(125.26, 100.0), "\nTime : 2 min 5.3 s   ///  Measured Value : 100.0 lx");
}

TEST(StabilityValues, StatisticsEntriesAndCsv) {
    std::vector<stability_row> rows;
    EXPECT_DOUBLE_EQ(station::stability_statistics(rows, stability_quantity::E).max, 0.0);
    rows.push_back({0, 100, 0.3, 0.31, 3000});
    // One row: all four are 0.
    const auto one = station::stability_statistics(rows, stability_quantity::E);
    EXPECT_EQ(one.max, 0.0);
    EXPECT_EQ(one.mean, 0.0);
    for (int i = 1; i <= 6; ++i) rows.push_back({0.5 * i, 100.0 + i, 0.3 + 0.0001 * i, 0.31, 3000L + i});
    const auto e = station::stability_statistics(rows, stability_quantity::E);
    EXPECT_DOUBLE_EQ(e.max, 106);
    EXPECT_DOUBLE_EQ(e.min, 100);
    EXPECT_DOUBLE_EQ(e.delta, 6);
    EXPECT_DOUBLE_EQ(e.mean, 104);  // the last five: 102 ... 106
    const auto x = station::stability_statistics(rows, stability_quantity::x);
    EXPECT_DOUBLE_EQ(x.delta, 0.0006);
    EXPECT_DOUBLE_EQ(x.mean, 0.3004);
    const auto c = station::stability_statistics(rows, stability_quantity::CCT);
    EXPECT_DOUBLE_EQ(c.max, 3006);
    const std::vector<stability_row> three(rows.begin(), rows.begin() + 3);
    EXPECT_DOUBLE_EQ(station::stability_statistics(three, stability_quantity::E).mean, 101);  // all of them

    struct entry {
        const char* text;
        bool minutes_ok, averaging_ok;
    };
    for (const entry& t : {entry{"0.5", true, false}, entry{"0", true, false}, entry{"3", true, true},
                           entry{"-1", false, false}, entry{"abc", false, false}, entry{"", false, false},
                           entry{"nan", false, false}, entry{"inf", false, false}, entry{"2,5", true, false},
                           entry{"1e3", true, true}}) {
        EXPECT_EQ(station::parse_stability_minutes(t.text).has_value(), t.minutes_ok) << t.text;
        EXPECT_EQ(station::parse_stability_averaging(t.text).has_value(), t.averaging_ok) << t.text;
    }

    const std::vector<stability_row> csv_rows = {{0.034, 100.0, 0.4476, 0.4075, 2856}, {0.5, 99.875, 0.45, 0.4, 0}};
    EXPECT_EQ(station::stability_csv_text(csv_rows),
              "Time [min];E [lx];x [-];y [-];CCT [K]\n0.034;100;0.4476;0.4075;2856\n0.5;99.875;0.45;0.4;0\n");

    for (const char* q : {"E", "x", "y", "CCT"}) {
        const auto v = station::stability_quantity_from_text(q);
        ASSERT_TRUE(v) << q;
        EXPECT_EQ(station::stability_quantity_text(*v), q);
    }
    EXPECT_FALSE(station::stability_quantity_from_text("-Data to draw-"));
}

// ---- against the simulated instrument ---------------------------------------------------------------

struct stability_sim : station::test::sim_fixture {
    std::unique_ptr<station::lid_point_reader> points;
    std::unique_ptr<station::point_stability_reader> reader;
    std::unique_ptr<stability_sequence> seq;

    void SetUp() override {
        sim_fixture::SetUp();
        if (HasFatalFailure()) return;
        device->set_illuminance_factor([] { return 1.0; });
        device->set_illuminance(300.0);
        points = std::make_unique<station::lid_point_reader>(*driver, clock);
        reader = std::make_unique<station::point_stability_reader>(*driver, *points, clock);
        stability_sequence::hooks h;
        h.log = [this](const std::string& s) { log.push_back(s); };
        h.status = [this](const std::string& s, const std::string&) { status.push_back(s); };
        seq = std::make_unique<stability_sequence>(*reader, clock, h);
    }
    void TearDown() override {
        seq.reset();
        reader.reset();
        points.reset();
        sim_fixture::TearDown();
    }
    // Ticks like the window (every 10 ms of station time).
    void run(double limit) {
        const double until = clock->now() + limit;
        while (seq->running() && clock->now() < until) {
            seq->step();
            clock->sleep(0.01);
        }
    }
};

TEST_F(stability_sim, OneMinuteAtHalfMinuteSteps) {
    seq->duration_t_stability = 1;
    seq->step_t_stability = 0.5;
    seq->do_stability_custom();
    run(300);
    ASSERT_FALSE(seq->running());
    const auto& rows = seq->tablica_stability();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_GE(rows[i].t_min, 0.5 * static_cast<double>(i)) << i;
        // Each row lands after its step plus the measuring time, which a loaded machine stretches.
        EXPECT_LT(rows[i].t_min, 0.5 * static_cast<double>(i) + 0.4) << i;
        // A steady source: every row reads the same light.
        EXPECT_GT(rows[i].E, 0.0) << i;
        EXPECT_NEAR(rows[i].E / rows[0].E, 1.0, 0.02) << i;
        EXPECT_GT(rows[i].CCT, 1000);
    }
    EXPECT_TRUE(contains(status, "END Stability Measurement"));
    EXPECT_EQ(points->max_concurrent(), 1);
}

TEST_F(stability_sim, SilentInstrumentIsAbandonedAndTheRunGoesOn) {
    seq->duration_t_stability = 0;
    device->faults().update([](auto& f) { f.silent = true; });
    seq->do_stability_custom();
    run(20);
    EXPECT_TRUE(seq->running());
    EXPECT_TRUE(seq->tablica_stability().empty());
    EXPECT_GE(seq->readings_started(), 2);  // abandoned after 15 s, a new one started
    device->faults().clear();
    run(300);
    EXPECT_FALSE(seq->running());
    ASSERT_EQ(seq->tablica_stability().size(), 1u);
    EXPECT_GT(seq->tablica_stability()[0].E, 0.0);
    EXPECT_EQ(points->max_concurrent(), 1);
}

TEST_F(stability_sim, UnplugWaitsForReconnect) {
    seq->duration_t_stability = 0.5;
    seq->step_t_stability = 0.25;
    seq->do_stability_custom();
    const double until = clock->now() + 60;
    while (seq->tablica_stability().empty() && clock->now() < until) {
        seq->step();
        clock->sleep(0.01);
    }
    ASSERT_EQ(seq->tablica_stability().size(), 1u);
    driver->czy_connected = false;
    status.clear();
    for (int i = 0; i < 20; ++i) {
        seq->step();
        clock->sleep(0.01);
    }
    EXPECT_EQ(std::count(status.begin(), status.end(),
                         std::string("Error comunication with spectrometer.Waiting  for reconnect.")),
              20);
    driver->czy_connected = true;
    run(300);
    EXPECT_FALSE(seq->running());
    EXPECT_GE(seq->tablica_stability().size(), 2u);
}

}  // namespace
