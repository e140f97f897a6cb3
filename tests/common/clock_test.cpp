// The paced test clock: time stops a short lead past the pacer's next look and resumes from there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace station {
namespace {

// Real time passing while the pacer does nothing (what a busy machine does to it).
void hold_up(double real_seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(real_seconds)); }

TEST(paced_clock, stops_a_lead_past_the_pacers_next_look_and_resumes_from_there) {
    paced_clock c(50, 0.1);
    c.pace_from_this_thread();
    c.sleep(0.05);
    const double looked = c.now();
    hold_up(0.05);  // 2.5 s of a x50 clock
    const double held = c.now();
    EXPECT_GE(held, looked);
    EXPECT_LE(held, looked + 0.1);
    // Frozen: a wait on another thread does not end while the pacer is held up.
    std::atomic<bool> woke{false};
    std::thread other([&] {
        c.sleep(1.0);
        woke = true;
    });
    hold_up(0.05);
    EXPECT_FALSE(woke.load());
    EXPECT_LE(c.now(), looked + 0.1);
    // The pacer's next sleep moves it on again, from where it stopped.
    c.sleep(0.05);
    const double after = c.now();
    EXPECT_GE(after, held + 0.05);
    EXPECT_LE(after, held + 0.05 + 0.1);
    while (!woke) c.sleep(0.05);
    EXPECT_GE(c.now(), held + 1.0);
    other.join();
    EXPECT_TRUE(woke.load());
}

TEST(paced_clock, runs_free_before_pacing_after_release_and_in_an_unpaced_scope) {
    paced_clock c(50, 0.1);
    const double t0 = c.now();
    hold_up(0.02);
    EXPECT_GE(c.now(), t0 + 0.02 * 50);
    c.pace_from_this_thread();
    {
        // The pacer waits for a device thread that needs station time to pass.
        paced_clock::unpaced waiting(c);
        std::thread device([&] { c.sleep(2.0); });
        device.join();
    }
    const double back = c.now();
    hold_up(0.02);
    EXPECT_LE(c.now(), back + 0.1);
    c.release();
    std::thread stopping([&] { c.sleep(2.0); });
    stopping.join();
    EXPECT_GE(c.now(), back + 2.0);
}

TEST(paced_clock, never_goes_back) {
    paced_clock c(200, 0.02);
    c.pace_from_this_thread();
    std::atomic<bool> done{false};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int k = 0; k < 3; ++k)
        readers.emplace_back([&] {
            double last = c.now();
            while (!done) {
                const double t = c.now();
                if (t < last) ++backwards;
                last = t;
            }
        });
    for (int i = 0; i < 200; ++i) {
        c.sleep(i % 3 == 0 ? 0.01 : 0.001);
        if (i % 50 == 0) hold_up(0.005);
        if (i % 70 == 0) paced_clock::unpaced waiting(c);
    }
    c.release();
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(backwards.load(), 0);
}

}  // namespace
}  // namespace station
