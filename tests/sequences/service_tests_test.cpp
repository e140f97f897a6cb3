// The goniometer's service tests against the simulated controller (in-memory link, one scaled
// clock for the controller, the driver and the sequence).
#include "sequences/service_tests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "goniometer/new_goniometr.h"
#include "goniometer/poll_cycle.h"
#include "sim/goniometer_sim.h"

namespace station {
namespace {

constexpr double speedup = 4.0;

struct service_rig {
    explicit service_rig(int fixed_step) : step_value(fixed_step) {
        sim::goniometer_sim_config cfg;
        cfg.device.clock = clock;
        sim = std::make_unique<sim::goniometer_sim>(cfg);
        goniometr_options o;
        o.clock = clock;
        o.list_ports = [this] {
            std::vector<port_info> v;
            if (sim->plugged()) v.push_back({"gonio-sim", 0x10C4, 0xEA60, "0001", "goniometer"});
            return v;
        };
        o.make_link = [this](const std::string&) { return sim->open_memory_link(0.1); };
        d = std::make_unique<new_goniometr>(o);
        d->connect();
        EXPECT_TRUE(wait([&] { return d->czy_connected.load(); }));
        d->get_speed_1();
        d->get_speed_3();
        // The window's poll has read the speeds before anyone opens the service view.
        EXPECT_TRUE(wait([&] { return d->speed_1 == 10.0 && d->speed_3 == 20.0; }));
        service_tests::hooks h;
        h.status = [this](const std::string& t, const std::string& c) {
            std::lock_guard l(m);
            texts.push_back(t + "|" + c);
        };
        h.buttons = [this](std::optional<service_test> r) { buttons.push_back(r); };
        tests = std::make_unique<service_tests>(*d, *clock, h, [this](int lo, int hi) {
            ranges.emplace_back(lo, hi);
            return step_value;
        });
    }
    ~service_rig() { d->close(); }

    static bool wait(const std::function<bool()>& pred, double seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
    // Places gamma and waits until the driver has read it, as the window's poll does before anyone
    // starts a test.
    void place_gamma(double v) {
        sim->device().place(1, v);
        EXPECT_TRUE(wait([&] {
            goniometer::queue_poll_cycle(*d, poll_counter);
            clock->sleep(0.1);
            return d->position_1_wzg_kran == v && d->position_1_enkoder == v;
        }));
    }
    // Steps the running test every 50 ms of clock time, with the window's poll every 100 ms, until
    // `text` was shown (or the test ended).
    bool run_until(const std::string& text, double seconds = 30) {
        return run_until_seen({text}, seconds);
    }
    // The same until `texts` were shown in this order.
    bool run_until_seen(const std::vector<std::string>& texts, double seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            if (seen_in_order(texts)) return true;
            if (!tests->running()) return seen_in_order(texts);
            if (i % 2 == 0) goniometer::queue_poll_cycle(*d, poll_counter);
            tests->step();
            clock->sleep(service_tests::cycle_seconds);
        }
        return seen_in_order(texts);
    }
    bool seen_in_order(const std::vector<std::string>& want) {
        std::lock_guard l(m);
        std::size_t at = 0;
        for (const auto& t : texts)
            if (at < want.size() && t == want[at]) ++at;
        return at == want.size();
    }
    int poll_counter = goniometer::poll_counter_start;
    bool shown(const std::string& text) {
        std::lock_guard l(m);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::string all_texts() {
        std::lock_guard l(m);
        std::string s;
        for (const auto& t : texts) s += t + "\n";
        return s;
    }

    std::shared_ptr<station::clock> clock = std::make_shared<scaled_clock>(speedup);
    int step_value;
    std::unique_ptr<sim::goniometer_sim> sim;
    std::unique_ptr<new_goniometr> d;
    std::unique_ptr<service_tests> tests;
    std::mutex m;
    std::vector<std::string> texts;
    std::vector<std::optional<service_test>> buttons;
    std::vector<std::pair<int, int>> ranges;
};

TEST(service_tests_sim, each_test_passes_on_a_sound_controller_in_both_directions) {
    struct row {
        service_test test;
        int step;
        std::pair<int, int> range;
        std::vector<std::string> texts;  // in order, the second pass (negative step) included
    };
    const row rows[] = {
        {service_test::rotation_sensor, 4, {1, 5},
         {"Start move motor 1 by 4|white", "Rotation sensor OK|darkgreen", "Start move motor 1 by -4|white"}},
        {service_test::motion_control, 20, {5, 30},
         {"Start move motor 1 by 20|white", "Rotation sensor OK. Difference: 0.00°|darkgreen",
          "Start move motor 1 by -20|white"}},
        {service_test::motor_time, 30, {5, 30},
         {"Start move motor 1 by 30°|white", "Time Movement OK. Difference: 0.00°|darkgreen",
          "Start move motor 2 by 30°|white", "Movemet time OK. Difference: 0.00°|darkgreen",
          "Start move motor 1 by -30°|white", "Time Movement OK. Difference: 0.00°|darkgreen"}},
        {service_test::calibration, 0, {0, 0},
         {"Start calibration for motor 1|white", "Detected limint sensor first time!!!.|orange",
          "Detected limint sensor second time!!!.|orange"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(service_test_texts[static_cast<int>(r.test)].button));
        service_rig rig(r.step);
        rig.place_gamma(10);
        rig.tests->toggle(r.test);
        ASSERT_TRUE(rig.tests->running());
        ASSERT_TRUE(rig.run_until_seen(r.texts)) << rig.all_texts();
        {
            std::lock_guard l(rig.m);
            for (const auto& t : rig.texts) {
                EXPECT_EQ(t.find("Inncorect"), std::string::npos) << t;
                EXPECT_EQ(t.find("Stopped"), std::string::npos) << t;
            }
        }
        if (r.range.second != 0) {
            ASSERT_FALSE(rig.ranges.empty());
            EXPECT_EQ(rig.ranges.front(), r.range);
        }
        rig.tests->toggle(r.test);
        EXPECT_FALSE(rig.tests->running());
        EXPECT_EQ(rig.buttons, (std::vector<std::optional<service_test>>{r.test, std::nullopt}));
        const bool says_stopped = r.test == service_test::motor_time || r.test == service_test::motion_control;
        EXPECT_EQ(rig.shown("Test stopped|orange"), says_stopped);
    }
}

TEST(service_tests_sim, faults_stop_or_fail_the_tests_with_their_texts) {
    {
        // 0.7 degrees of slip on a 10 degree move: below the controller's own 1 degree stop.
        service_rig rig(10);
        rig.place_gamma(10);
        rig.sim->faults().update([](sim::goniometer_faults& f) { f.encoder_slip = 0.07; });
        rig.tests->toggle(service_test::motion_control);
        EXPECT_TRUE(rig.run_until("Inncorect difference: -0.70°|orange")) << rig.all_texts();
        EXPECT_FALSE(rig.shown("Stopped test by to long motion time.|orange"));
    }
    for (auto t : {service_test::motor_time, service_test::rotation_sensor, service_test::motion_control}) {
        SCOPED_TRACE(static_cast<int>(t));
        service_rig rig(5);
        rig.place_gamma(10);
        rig.sim->faults().update([](sim::goniometer_faults& f) { f.stuck_axis = 1; });
        rig.tests->toggle(t);
        EXPECT_TRUE(rig.run_until("Stopped test by to long motion time.|orange")) << rig.all_texts();
        EXPECT_TRUE(rig.tests->running());  // a time-out moves on to the next pass
    }
    {
        service_rig rig(30);
        rig.tests->toggle(service_test::stop);
        ASSERT_TRUE(rig.run_until("Start move motor 1 by 30|white"));
        rig.sim->device().set_safety_button(0, true);
        EXPECT_TRUE(rig.run_until("Stopped test by  Safety!!!|orange")) << rig.all_texts();
        EXPECT_FALSE(rig.tests->running());
        EXPECT_EQ(rig.buttons.back(), std::nullopt);
        EXPECT_FALSE(rig.shown("Test stopped|orange"));
    }
    {
        service_rig rig(30);
        rig.tests->toggle(service_test::motor_time);
        ASSERT_TRUE(rig.run_until("Start move motor 1 by 30°|white"));
        rig.sim->unplug();
        EXPECT_TRUE(rig.run_until("Stopped test by  error comunication.|orange")) << rig.all_texts();
        EXPECT_FALSE(rig.tests->running());
    }
}

TEST(service_tests_sim, one_test_at_a_time) {
    service_rig rig(5);
    rig.tests->toggle(service_test::calibration);
    rig.tests->toggle(service_test::motor_time);  // disabled while another runs
    EXPECT_EQ(rig.tests->current(), service_test::calibration);
    rig.tests->step();
    rig.tests->step();
    EXPECT_EQ(rig.tests->state(), 3);
    rig.tests->toggle(service_test::calibration);
    EXPECT_FALSE(rig.tests->running());
    rig.tests->toggle(service_test::motor_time);
    EXPECT_EQ(rig.tests->current(), service_test::motor_time);
    EXPECT_EQ(rig.tests->direction(), 1);
    EXPECT_EQ(rig.tests->state(), 1);
}

}  // namespace
}  // namespace station
