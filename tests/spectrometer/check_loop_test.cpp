// The check loop on its own thread, with a clock running 40 times faster than real time, and
// together with a worker and the live loop (the thread-sanitizer build runs these).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver_fixture.h"

namespace station {
namespace {

using namespace std::chrono_literals;

// Waits (real time, bounded) until `pred` holds.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Answers like an instrument that is always ready; frames are a ramp.
class instrument : public test::driver_fixture {
protected:
    std::atomic<bool> silent{false};
    std::atomic<int> alive_checks{0};
    std::atomic<int> silent_checks{0};

    void SetUp() override {
        driver_fixture::SetUp();
        usb_peer.otherwise([this](std::string_view c) -> std::optional<std::string> {
            if (c == "I\n") {
                ++alive_checks;
                if (silent) {
                    ++silent_checks;
                    return std::string();
                }
                return test::text_reply('i', test::demo_identification);
            }
            if (silent) return std::string();
            if (c == "M\n") return "m\r\n";
            if (c == "R010008\n") return "r010080\r\n";
            if (c == "Q010001\n") return test::make_frame(test::ramp_counts(), "4202", 1);
            if (c == "Q010000\n") return test::make_frame(test::ramp_counts(), "4202", 0);
            if (c.starts_with("T0300")) return "t\r\n";
            if (c == "X0000\n") return "x0300100d03\r\n";
            return test::ack(c);
        });
    }

};

TEST_F(instrument, check_loop_keeps_an_answering_instrument_and_drops_it_after_four_silent_checks) {
    // The fixture's driver uses the manual clock for everything but the loop's own pauses would
    // then spin; give this driver a scaled clock instead.
    spectrometr_options o;
    o.clock = std::make_shared<scaled_clock>(40.0);
    o.load_calibration = false;
    o.connect_at_start = false;
    o.start_check_loop = false;
    o.list_ports = [] { return std::vector<port_info>{}; };
    o.make_link = [](const std::string& name) -> std::shared_ptr<link> { throw link_error("no port " + name); };
    spectrometr_new d(o);
    d.czy_wifi_version = false;
    d.set_ser(usb.a);
    d.czy_connected = true;

    d.start_ping_thread();
    EXPECT_TRUE(d.check_loop_running());
    ASSERT_TRUE(eventually([&] { return alive_checks >= 3; }));
    EXPECT_TRUE(d.czy_connected);

    silent = true;
    ASSERT_TRUE(eventually([&] { return !d.czy_connected; }));
    EXPECT_EQ(silent_checks, 4);
    EXPECT_EQ(d.ser(), nullptr);

    const auto t0 = std::chrono::steady_clock::now();
    d.end_ping_thread();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // the 2 s pause is interrupted
    EXPECT_FALSE(d.check_loop_running());
    usb_peer.verify();
}

TEST_F(instrument, alive_checks_never_interleave_with_a_workers_exchanges) {
    spectrometr_options o;
    o.clock = std::make_shared<scaled_clock>(1000.0);  // an alive check every 2 ms
    o.load_calibration = false;
    o.connect_at_start = false;
    o.start_check_loop = false;
    o.list_ports = [] { return std::vector<port_info>{}; };
    o.make_link = [](const std::string& name) -> std::shared_ptr<link> { throw link_error("no port " + name); };
    spectrometr_new d(o);
    d.czy_wifi_version = false;
    d.set_ser(usb.a);
    d.czy_connected = true;
    // Answers take 1 ms, so an alive check that slipped past the busy flag would overlap.
    usb.b->set_delay(0.001);
    d.start_ping_thread();

    std::atomic<int> bad{0};
    std::thread worker([&] {
        // Short gaps between the operations let alive checks start right before one.
        auto gap = [] { std::this_thread::sleep_for(300us); };
        for (int i = 0; i < 60; ++i) {
            if (!d.wyzol_pomiar_dla_ustalonego_trybu()) ++bad;
            gap();
            if (d.read_channel_B().size() != 288) ++bad;
            gap();
            if (d.read_channel_A().size() != 288) ++bad;
            gap();
            if (!d.change_TIME_2(40000)) ++bad;
            gap();
            if (d.get_time() != 40000) ++bad;
            gap();
            if (!d.set_measure_channel_B_single()) ++bad;
            gap();
        }
    });
    // The window thread meanwhile reads the state.
    int reads = 0;
    while (!eventually([&] { return false; }, 1ms)) {
        reads += d.czy_connected ? 1 : 0;
        reads += d.kanal == "Channel 2" ? 1 : 0;
        reads += static_cast<int>(d.time_2.load() > 0);
        if (alive_checks > 20 && reads > 100) break;
    }
    worker.join();
    d.end_ping_thread();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(alive_checks, 0);
    usb_peer.verify();
}

TEST_F(instrument, live_loop_check_loop_and_window_reads_together) {
    spectrometr_options o;
    o.clock = std::make_shared<scaled_clock>(200.0);
    o.load_calibration = false;
    o.connect_at_start = false;
    o.start_check_loop = false;
    o.list_ports = [] { return std::vector<port_info>{}; };
    o.make_link = [](const std::string& name) -> std::shared_ptr<link> { throw link_error("no port " + name); };
    spectrometr_new d(o);
    d.czy_wifi_version = false;
    d.czy_auto_time = false;
    d.czy_kalibracja = false;
    d.czy_delete_dark = false;
    d.czy_denosiing = false;
    d.recalculate_tablica_dlugosci_2(test::demo_coefficients_2);
    d.set_ser(usb.a);
    d.czy_connected = true;
    d.time_2 = 1000;
    d.start_ping_thread();
    d.start_measure_2_loop();

    int spectra = 0;
    int changes = 0;
    ASSERT_TRUE(eventually([&] {
        if (d.ret.exchange(false, std::memory_order_acquire)) {
            std::lock_guard g(d.results_mutex);
            if (d.pomiar_2.size() == 500) ++spectra;
        }
        // The window changes the sensor meanwhile: the loop works on whole snapshots, no race.
        auto c = test::demo_coefficients_2;
        c[0] += 0.01 * (++changes % 2);
        d.recalculate_tablica_dlugosci_2(c);
        EXPECT_TRUE(d.measuring());
        return spectra >= 5 && alive_checks >= 3;
    }));
    d.capture = false;
    d.join_live_loop();
    d.end_ping_thread();
    usb_peer.verify();
}

}  // namespace
}  // namespace station
