// Decision rules and the loop of the automatic integration time, against a model instrument whose
// frame maximum follows the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "spectrometer/processing.h"

namespace station::spectrometer {
namespace {

// Each row gives the time and frame maximum that go in and the time expected back. For a dark
// frame the time scales by target over maximum: C1 gives 1000 * 55000 / 20000 = 2750, and 1000 *
// 55000 / 30000 = 1833.3 is cut to 1833. A bright frame shortens the time by a fixed ratio (C1
// 1000 to 750, C2 1000 to 100) with a floor: 12 * 0.75 = 9 becomes 11. A maximum of 0 has no ratio
// to scale by and gives the upper bound.
TEST(AutoTimeRules, NextTime) {
    struct c {
        const char* name;
        auto_time_rule r;
        long t;
        double max;
        long next;
    };
    const c cases[] = {
        {"C1 low", rule_C1(), 1000, 20000, 2750},
        {"C1 low truncated", rule_C1(), 1000, 30000, 1833},
        {"C1 low capped", rule_C1(), 2000000, 20000, 3000000},
        {"C1 high", rule_C1(), 1000, 65535, 750},
        {"C1 high at least 11", rule_C1(), 12, 65535, 11},
        {"C1 in window", rule_C1(), 1000, 50000, 1000},
        {"C1 max 0", rule_C1(), 1000, 0, 3000000},
        {"C1R low capped", rule_C1R(), 100000, 100, 1000000},
        {"C1R high at least 200", rule_C1R(), 250, 65535, 200},
        {"C1R max 0", rule_C1R(), 250, 0, 1000000},
        {"C2 low", rule_C2(), 1000, 11000, 3000},
        {"C2 low capped by time_max", rule_C2(500000), 100000, 1000, 500000},
        {"C2 high", rule_C2(), 1000, 60000, 100},
        {"C2 high at least 11", rule_C2(), 50, 60000, 11},
        {"C2 max 0", rule_C2(400000), 1000, 0, 400000},
        {"C2R low", rule_C2R(), 1000, 9000, 5000},
        {"C2R high", rule_C2R(), 1000, 56000, 100},
        {"B2 as C1", rule_B2(), 1000, 20000, 2750},
        {"B1 as C1R", rule_B1(), 250, 65535, 200},
    };
    for (const auto& k : cases) EXPECT_EQ(auto_time_next(k.r, k.t, k.max), k.next) << k.name;
}

// The edges matter here. C1 counts both 45000 and 60000 as inside its window, while the upper end
// of the C2 accept band is exclusive: 56500 is left alone and 57000 starts the loop. At or beyond
// time_max a dark frame does not start the loop, since the time cannot grow further, but a frame
// that is too bright still does.
TEST(AutoTimeRules, WhenTheLoopStarts) {
    struct c {
        const char* name;
        auto_time_rule r;
        long t;
        double max;
        bool enters;
    };
    const c cases[] = {
        {"C1 below", rule_C1(), 1000, 44999, true},
        {"C1 window low edge", rule_C1(), 1000, 45000, false},
        {"C1 window high edge", rule_C1(), 1000, 60000, false},
        {"C1 above", rule_C1(), 1000, 60001, true},
        {"C2 accept band", rule_C2(), 1000, 36000, false},
        {"C2 accept band above 55000", rule_C2(), 1000, 56500, false},
        {"C2 at 57000", rule_C2(), 1000, 57000, true},
        {"C2 window below the band", rule_C2(), 1000, 31000, false},
        {"C2 too low", rule_C2(), 1000, 20000, true},
        {"C2 too low at time_max", rule_C2(200000), 200000, 20000, false},
        {"C2 too low beyond time_max", rule_C2(200000), 300000, 20000, false},
        {"C2 too high at time_max", rule_C2(200000), 200000, 60000, true},
        {"C2R below", rule_C2R(), 1000, 34999, true},
        {"C2R window", rule_C2R(), 1000, 40000, false},
    };
    for (const auto& k : cases) EXPECT_EQ(auto_time_enters(k.r, k.t, k.max), k.enters) << k.name;
}

// Frame maximum = dark + rate * t, saturating at 65535; records the times set.
struct model_instrument {
    double rate = 1.0;  // counts per us
    double dark = 2500;
    long t = 0;
    // When set, requests are still recorded in set but t keeps its value, like an instrument that
    // ignores the command.
    bool refuse = false;
    std::vector<long> set;
    int frames = 0;

    double max_now() const { return std::min(65535.0, dark + rate * static_cast<double>(t)); }
    // The lambdas capture this, so the model has to outlive the hooks and must not be copied or
    // moved while they are in use.
    auto_time_hooks hooks() {
        auto_time_hooks h;
        h.set_time = [this](long nt) {
            set.push_back(nt);
            if (!refuse) t = nt;
            // Returns the time in force, not the one asked for; the two differ when refuse is set.
            return t;
        };
        h.measure = [this] {
            ++frames;
            return max_now();
        };
        return h;
    }
};

// Because of the dark level the maximum is not proportional to the time, so one step is not
// enough. C1 from 100 us at rate 2 sees 2700 and goes to 2037 us (6574), then 17042 us (36584),
// then 25620 us, where 53740 lies in the window.
TEST(AutoTimeLoop, EndsInsideTheWindow) {
    struct c {
        const char* name;
        auto_time_rule r;
        double rate;
        long t0;
    };
    const c cases[] = {
        {"C1 from short", rule_C1(), 2.0, 100},
        {"C1 from saturated", rule_C1(), 2.0, 200000},
        {"C1R", rule_C1R(), 0.5, 300},
        {"C2 from short", rule_C2(), 3.0, 50},
        {"C2 from saturated", rule_C2(), 3.0, 40000},
        {"C2R", rule_C2R(), 0.05, 1000},
        {"B2", rule_B2(), 0.1, 1000},
        {"B1", rule_B1(), 0.1, 1000},
    };
    for (const auto& k : cases) {
        // A new model for each row, since set and frames accumulate.
        model_instrument m;
        m.rate = k.rate;
        m.t = k.t0;
        const auto out = run_auto_time(k.r, m.t, m.max_now(), m.hooks());
        // Rules with an accept band may also end there, outside the window proper; its upper end
        // is exclusive.
        EXPECT_TRUE(auto_time_in_window(k.r, out.max) ||
                    (k.r.has_accept_band && out.max >= k.r.accept_low && out.max < k.r.accept_high))
            << k.name << ": max " << out.max << " at " << out.time;
        EXPECT_EQ(out.time, m.t) << k.name;
        // One frame is measured for each adjustment. The starting maximum is passed in and does
        // not count as a frame.
        EXPECT_EQ(out.adjustments, m.frames) << k.name;
        // Strictly below the limit, so the loop ended because the maximum was good and not because
        // it ran out of passes.
        EXPECT_LT(out.adjustments, k.r.max_adjustments) << k.name;
    }
}

// The maximum stays at 65535, so only the lower bound can end the loop. C2 goes 1000, 100, 11,
// where 100 / 10 = 10 is raised to 11. A count of one for the bound shows that it is not set again
// on a further pass.
TEST(AutoTimeLoop, SaturatingAtElevenEndsAfterThePassThatSetsIt) {
    for (const auto& r : {rule_C1(), rule_C2(), rule_C2R(), rule_B2()}) {
        model_instrument m;
        m.rate = 1e9;  // saturates at any time
        m.t = 1000;
        const auto out = run_auto_time(r, m.t, m.max_now(), m.hooks());
        EXPECT_EQ(out.time, 11);
        ASSERT_FALSE(m.set.empty());
        EXPECT_EQ(m.set.back(), 11);
        EXPECT_EQ(std::count(m.set.begin(), m.set.end(), 11L), 1);
    }
    // Channel 1 of the uncalibrated form stops at its 200 us bound the same way.
    model_instrument m;
    m.rate = 1e9;
    m.t = 1000;
    const auto out = run_auto_time(rule_C1R(), m.t, m.max_now(), m.hooks());
    EXPECT_EQ(out.time, 200);
    EXPECT_EQ(std::count(m.set.begin(), m.set.end(), 200L), 1);
}

// The maximum stays at 2500, so each step multiplies the time by the same ratio. C1 uses 55000 /
// 2500 = 22 and goes 1000, 22000, 484000, then 3000000 instead of 10648000. For C2 the bound is
// the argument given to the rule.
TEST(AutoTimeLoop, DarkSourceEndsAtTheUpperBound) {
    struct c {
        auto_time_rule r;
        long bound;
    };
    for (const auto& k : {c{rule_C1(), 3000000}, c{rule_C1R(), 1000000}, c{rule_C2(250000), 250000},
                          c{rule_C2R(), 3000000}}) {
        model_instrument m;
        m.rate = 0.0;  // nothing but a low dark level: proportional steps up to the bound, then stop
        m.t = 1000;
        const auto out = run_auto_time(k.r, m.t, m.max_now(), m.hooks());
        EXPECT_EQ(out.time, k.bound);
        EXPECT_EQ(m.set.back(), k.bound);
        EXPECT_EQ(std::count(m.set.begin(), m.set.end(), k.bound), 1);
    }
    // A blank frame (maximum 0) goes to the bound instead of dividing by zero.
    model_instrument m;
    m.rate = 0.0;
    m.dark = 0.0;
    m.t = 1000;
    const auto out = run_auto_time(rule_C1(), m.t, 0.0, m.hooks());
    EXPECT_EQ(out.time, 3000000);
    EXPECT_EQ(out.adjustments, 1);
}

TEST(AutoTimeLoop, AdjustmentLimits) {
    struct c {
        const char* name;
        auto_time_rule r;
        int limit;
    };
    for (const auto& k :
         {c{"C2", rule_C2(), 10}, c{"C2R", rule_C2R(), 11}, c{"C1", rule_C1(), channel_1_adjustment_limit},
          c{"B1", rule_B1(), channel_1_adjustment_limit}}) {
        // A flickering source: every frame is either too dark or saturated.
        int n = 0;
        long t = 5000;
        auto_time_hooks h;
        // Assigns the shared t and returns the new value, so this instrument accepts every
        // request.
        h.set_time = [&](long nt) { return t = nt; };
        // Odd frames are saturated and even ones dark, so the time swings instead of settling. C1
        // goes 5000, 55000, 41250, 453750, 340312, 3000000; the frame at that upper bound is
        // saturated, so the time drops to 2250000 and the loop carries on to its limit.
        h.measure = [&] { return ++n % 2 ? 65535.0 : 5000.0; };
        const auto out = run_auto_time(k.r, t, 5000.0, h);
        EXPECT_EQ(out.adjustments, k.limit) << k.name;
    }
    // An instrument that refuses every change leaves the loop at the limit too.
    model_instrument m;
    m.rate = 0.1;
    m.t = 1000;
    m.refuse = true;
    const auto out = run_auto_time(rule_C1(), m.t, m.max_now(), m.hooks());
    EXPECT_EQ(out.adjustments, channel_1_adjustment_limit);
    // The result carries the time the instrument kept, not the 21153 us requested from a maximum
    // of 2600.
    EXPECT_EQ(out.time, 1000);
}

TEST(AutoTimeLoop, EnterHookRunsOnlyWhenTheLoopStarts) {
    int entered = 0;
    model_instrument m;
    m.rate = 1.0;
    m.t = 2000000;  // saturated
    auto h = m.hooks();
    // The hook may change the time before the first adjustment. It also writes m.t, so that the
    // model agrees with the value it returns.
    h.on_enter = [&](long t) {
        ++entered;
        return t > 1000000 ? (m.t = 500) : t;
    };
    const auto out = run_auto_time(rule_C2(), m.t, m.max_now(), h);
    EXPECT_EQ(entered, 1);
    // The first adjustment works from the earlier (saturated) maximum at the new 500 us: 50 us.
    ASSERT_FALSE(m.set.empty());
    EXPECT_EQ(m.set.front(), 50);
    EXPECT_GE(out.max, 30000.0);

    entered = 0;
    model_instrument in;
    in.rate = 1.0;
    in.t = 40000;  // 42500: inside the band
    auto h2 = in.hooks();
    h2.on_enter = [&](long t) {
        ++entered;
        return t;
    };
    // The starting maximum is already acceptable, so neither on_enter nor set_time may be called.
    run_auto_time(rule_C2(), in.t, in.max_now(), h2);
    EXPECT_EQ(entered, 0);
    EXPECT_TRUE(in.set.empty());
}

// The live rules take no rule object, and their numbers differ from the automatic ones. Channel 2
// scales toward 35000 (1000 * 35000 / 10000 = 3500) and cuts to 0.15 of the time; channel 1 scales
// toward 50000 and cuts to 0.75. The maximum that marks a failed read must leave the time
// unchanged, so that a lost frame does not move it.
TEST(LiveRules, TimeChanges) {
    struct c {
        const char* name;
        long (*f)(long, double);
        long t;
        double max;
        long next;
    };
    const c cases[] = {
        {"2 low", live_time_channel_2, 1000, 10000, 3500},
        {"2 low capped", live_time_channel_2, 2000000, 10000, 3000000},
        {"2 window", live_time_channel_2, 1000, 20000, 1000},
        {"2 window top", live_time_channel_2, 1000, 55000, 1000},
        {"2 failed read", live_time_channel_2, 1000, live_2_failed_read_maximum, 1000},
        {"2 high", live_time_channel_2, 1000, 60000, 150},
        {"2 high at least 11", live_time_channel_2, 50, 60000, 11},
        {"2 max 0", live_time_channel_2, 1000, 0, 3000000},
        {"1 low", live_time_channel_1, 1000, 20000, 2500},
        {"1 window", live_time_channel_1, 1000, 45000, 1000},
        {"1 high", live_time_channel_1, 1000, 62000, 750},
        {"1 high at least 11", live_time_channel_1, 12, 62000, 11},
        {"1 max 0", live_time_channel_1, 1000, 0, 3000000},
    };
    for (const auto& k : cases) EXPECT_EQ(k.f(k.t, k.max), k.next) << k.name;
}

}  // namespace
}  // namespace station::spectrometer
