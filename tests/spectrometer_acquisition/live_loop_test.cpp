// The live loops on their thread, with the check loop and measurement workers around them, against
// the model instrument on a scaled clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/error_hooks.h"
#include "demo_instrument.h"
#include "fake_instrument.h"

namespace station::test {
namespace {

// Polls `pred` for up to `seconds` of real time.
template <class P>
bool wait_for(P pred, double seconds = 20.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

class LiveLoop : public ::testing::Test {
protected:
    void SetUp() override {
        // About 0.3 + 0.0007 (nm - 350) counts per microsecond.
        const double unit = 0.65 / demo::responsivity(600.0);
        fake.set_source([unit](double nm) { return unit * (0.5 + 0.001 * (nm - 350.0)); });
        driver = std::make_unique<spectrometr_new>(fake.options(clock, files.files()));
        ASSERT_TRUE(driver->czy_connected);
    }
    void TearDown() override {
        driver->capture = false;
        driver->join_live_loop();
    }
    void stop() {
        driver->capture = false;
        driver->join_live_loop();
    }
    void processing_off() {
        driver->czy_delete_dark = false;
        driver->czy_kalibracja = false;
        driver->czy_denosiing = false;
    }

    std::shared_ptr<station::clock> clock = std::make_shared<scaled_clock>(50.0);
    demo_files files;
    fake_instrument fake;
    std::unique_ptr<spectrometr_new> driver;
};

TEST_F(LiveLoop, AverageOverThreeIsTheMeanOfTheLastThreeSpectra) {
    processing_off();
    driver->czy_auto_time = false;
    // Every frame is flat at a level that tells which trigger it came from.
    fake.set_frames([](int, long, int n) { return std::vector<int>(288, 10000 + 100 * n); });
    driver->set_live_average_n(3);
    driver->start_measure_2_loop();
    EXPECT_TRUE(driver->capture);  // raised before the thread runs
    ASSERT_TRUE(wait_for([&] { return fake.frame_reads(2) >= 8; }));
    stop();
    ASSERT_TRUE(driver->ret.load(std::memory_order_acquire));
    std::vector<double> last, avg;
    {
        std::lock_guard l(driver->results_mutex);
        last = driver->pomiar_2;
        avg = driver->pomiar_2_usredniony;
    }
    ASSERT_EQ(last.size(), 500u);
    ASSERT_EQ(avg.size(), 500u);
    // Frames are read one per trigger, so the last three are levels K, K - 100 and K - 200.
    EXPECT_DOUBLE_EQ(avg[0], last[0] - 100.0);
    EXPECT_DOUBLE_EQ(avg[499], last[499] - 100.0);

    // A new count restarts the average: the first spectrum after it stands alone.
    driver->set_live_average_n(2);
    driver->ret = false;
    const int reads = fake.frame_reads(2);
    driver->start_measure_2_loop();
    ASSERT_TRUE(wait_for([&] { return fake.frame_reads(2) >= reads + 1 && driver->ret.load(); }));
    stop();
    std::lock_guard l(driver->results_mutex);
    const double k = driver->pomiar_2[0];
    const int after = fake.frame_reads(2) - reads;
    EXPECT_DOUBLE_EQ(driver->pomiar_2_usredniony[0], after == 1 ? k : k - 50.0);
}

TEST_F(LiveLoop, Channel2ChangesTimeAfterMoreThanFiveFrames) {
    processing_off();
    driver->czy_auto_time = true;
    ASSERT_TRUE(driver->change_TIME_2(1000));
    std::mutex m;
    std::vector<long> time_of_trigger;  // index: trigger number - first trigger
    const int first = fake.triggers() + 1;
    fake.set_frames([&](int ch, long t, int n) {
        if (ch == 2 && n >= first) {
            std::lock_guard l(m);
            time_of_trigger.push_back(t);
        }
        std::vector<int> c(288, 3000);
        c[100] = 10000;  // too dark: below 20000
        return c;
    });
    driver->start_measure_2_loop();
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard l(m);
        return time_of_trigger.size() >= 14;
    }));
    stop();
    std::lock_guard l(m);
    // Six frames at 1000 us, then 1000 * 35000 / 10000 = 3500 us; six more before the next change.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(time_of_trigger[static_cast<std::size_t>(i)], 1000, 1) << i;
    for (int i = 6; i < 12; ++i) EXPECT_NEAR(time_of_trigger[static_cast<std::size_t>(i)], 3500, 1) << i;
    EXPECT_NEAR(time_of_trigger[12], 12250, 1);
}

TEST_F(LiveLoop, FailedReadsChangeNoTimeAndPendingTimesAreApplied) {
    processing_off();
    driver->czy_auto_time = true;
    ASSERT_TRUE(driver->change_TIME_2(1000));
    fake.set_frames([](int, long, int) { return std::vector<int>(288, 100); });  // far too dark
    fake.fail_reads(2, 1000000);  // every read fails: a maximum of 35000, inside the window
    driver->start_measure_2_loop();
    ASSERT_TRUE(wait_for([&] { return fake.frame_reads(2) >= 20; }));
    EXPECT_EQ(fake.time_us(), 1000);
    EXPECT_FALSE(driver->ret.load());

    driver->time_2_to_set = 2000;
    driver->czy_set_new_time = true;
    ASSERT_TRUE(wait_for([&] { return !driver->czy_set_new_time.load(); }));
    stop();
    EXPECT_EQ(driver->time_2, 2000);
    EXPECT_NEAR(fake.time_us(), 2000, 1);
}

TEST_F(LiveLoop, Channel1AndBothLoops) {
    driver->czy_auto_time = true;
    ASSERT_TRUE(driver->change_TIME_1(20000));
    driver->start_measure_1_loop();
    ASSERT_TRUE(wait_for([&] { return driver->ret.load(std::memory_order_acquire); }));
    ASSERT_TRUE(wait_for([&] { return fake.frame_reads(1) >= 4; }));
    stop();
    {
        std::lock_guard l(driver->results_mutex);
        EXPECT_EQ(driver->pomiar_1.size(), 500u);
    }
    // The source gives about 6500 counts at 20000 us above the dark: raised towards 50000.
    EXPECT_GT(driver->time_1, 20000);
    const auto f = fake.last_counts(1);
    EXPECT_LE(*std::max_element(f.begin(), f.end()), 61000);

    driver->ret = false;
    driver->set_measure_channel_AB_single();
    ASSERT_TRUE(driver->change_TIME_1(3000));
    ASSERT_TRUE(driver->change_TIME_2(5000));
    driver->start_measure_both_loop();
    ASSERT_TRUE(wait_for([&] { return driver->ret.load() && fake.frame_reads(2) >= 4; }));
    stop();
    EXPECT_EQ(driver->time_1, driver->time_2);  // the longer follows the shorter
    std::lock_guard l(driver->results_mutex);
    EXPECT_EQ(driver->pomiar_1.size(), 500u);
    EXPECT_EQ(driver->pomiar_2.size(), 500u);
}

TEST_F(LiveLoop, RunsBesideTheCheckLoopAndWorkers) {
    driver->start_ping_thread();  // check loop: an alive check every 2 s of the scaled clock
    ASSERT_TRUE(driver->check_loop_running());
    driver->czy_auto_time = false;
    driver->set_live_average_n(4);
    driver->start_measure_2_loop();
    // Meanwhile the window thread reads results under the mutex, as the live view does.
    for (int i = 0; i < 200 && fake.frame_reads(2) < 30; ++i) {
        if (driver->ret.exchange(false, std::memory_order_acq_rel)) {
            std::lock_guard l(driver->results_mutex);
            EXPECT_EQ(driver->pomiar_2_usredniony.size(), 500u);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(wait_for([&] { return fake.peer().count_prefix("I\n") >= 2; }));
    stop();

    // A measurement worker after the live view, the check loop still running.
    std::thread worker = start_thread("measure", [this] { driver->measure_2_short_mulitiple(3); });
    ASSERT_TRUE(wait_for([&] { return driver->ret_mulitple.load(std::memory_order_acquire); }));
    worker.join();
    {
        std::lock_guard l(driver->results_mutex);
        EXPECT_EQ(driver->pomiar_2.size(), 500u);
    }
    driver->end_ping_thread();
    EXPECT_FALSE(driver->check_loop_running());
}

}  // namespace
}  // namespace station::test
