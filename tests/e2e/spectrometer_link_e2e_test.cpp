// The driver against the simulated instrument over a pseudo-terminal, TCP on 127.0.0.1 and an
// in-memory link: identification, channels, times, frames, device memory, and connection keeping
// when the cable is pulled, the TCP peer goes away, or the USB instrument appears while on TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <cmath>
#include <mutex>
#include <thread>

#include "link/serial_link.h"
#include "link/socket_io.h"
#include "sim/spectrometer_sim.h"
#include "spectrometer/memory_records.h"
#include "spectrometer/processing.h"
#include "spectrometer/protocol.h"
#include "spectrometer/spectrometr_new.h"
#include "support/counting_link.h"

namespace station {
namespace {

using namespace std::chrono_literals;
namespace sp = spectrometer;

const std::vector<double> coefficients_2{338.0, 1.82, -1.0e-4, -2.0e-8, 0.0, 0.0};

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class spectrometer_e2e : public ::testing::Test {
protected:
    void SetUp() override {
        sim::spectrometer_sim_config cfg;
        cfg.device.fast = true;
        cfg.device.clock = clock;
        sim_ = std::make_unique<sim::spectrometer_sim>(cfg);
        sim_->on_pty_change([this](const std::string& path) { publish_pty(path); });
    }
    void TearDown() override {
        driver_.reset();
        sim_->stop();
    }

    void publish_pty(const std::string& path) {
        std::lock_guard l(m_);
        ports_.clear();
        if (!path.empty()) ports_.push_back({path, 7045, 1, sim_->serial_number(), "spectrometer"});
    }

    spectrometr_new& make_driver(bool wifi_variant) {
        spectrometr_options o;
        o.clock = clock;
        o.load_calibration = false;
        o.connect_at_start = false;
        o.start_check_loop = false;
        o.list_ports = [this] {
            std::lock_guard l(m_);
            return ports_;
        };
        o.make_link = [this](const std::string& name) -> std::shared_ptr<link> {
            auto l = std::make_shared<test::counting_link>(make_link(name));
            std::lock_guard g(m_);
            last_link_ = l;
            return l;
        };
        driver_ = std::make_unique<spectrometr_new>(o);
        driver_->wsp_kali_2 = coefficients_2;
        driver_->apply_calibration();
        driver_->czy_wifi_version = wifi_variant;
        if (wifi_variant) {
            driver_->host = "127.0.0.1";
            driver_->port = sim_->start_tcp();
        }
        return *driver_;
    }

    std::shared_ptr<test::counting_link> last_link() {
        std::lock_guard g(m_);
        return last_link_;
    }

    // Driver pauses (Wi-Fi switch, memory reads) run 20 times faster; the simulator shares the clock.
    std::shared_ptr<scaled_clock> clock = std::make_shared<scaled_clock>(20.0);
    std::unique_ptr<sim::spectrometer_sim> sim_;
    std::unique_ptr<spectrometr_new> driver_;
    std::mutex m_;
    std::vector<port_info> ports_;
    std::shared_ptr<test::counting_link> last_link_;
};

TEST_F(spectrometer_e2e, usb_identification_channels_time_and_frames) {
    publish_pty(sim_->start_pty());
    auto& d = make_driver(false);
    d.connect();
    ASSERT_TRUE(d.czy_connected);
    EXPECT_FALSE(d.czy_cnnected_by_wifi);
    EXPECT_EQ(d.seria_i_nazwa, "SPEKTROMETR TS2 D1.40 SIM");
    EXPECT_EQ(d.SERIAL_NUMBER, "TS2D140SIM00000000000000000001");
    EXPECT_TRUE(d.czy_zgodnosc_wsp_kalibracyjnych);  // the demo memory holds the file's coefficients
    EXPECT_EQ(d.kanal, "Channel 2");
    EXPECT_EQ(d.time_1, 40000);
    EXPECT_EQ(d.time_2, 40000);
    auto s = sim_->device().snapshot();
    EXPECT_EQ(s.channel_mask, 2);
    EXPECT_EQ(s.time_value, 199952u);
    EXPECT_FALSE(s.wifi_mode);  // a USB connection switches the Wi-Fi mode off

    struct {
        bool (spectrometr_new::*select)();
        int mask;
        const char* name;
    } channels[] = {{&spectrometr_new::set_measure_channel_A_single, 1, "Channel 1"},
                    {&spectrometr_new::set_measure_channel_AB_single, 3, "Both"},
                    {&spectrometr_new::set_measure_channel_B_single, 2, "Channel 2"}};
    for (const auto& c : channels) {
        EXPECT_TRUE((d.*c.select)());
        EXPECT_EQ(d.kanal, c.name);
        EXPECT_EQ(sim_->device().snapshot().channel_mask, c.mask);
    }

    EXPECT_TRUE(d.change_TIME_2(500));
    EXPECT_EQ(d.get_TIME_2(), 499);
    EXPECT_TRUE(d.change_TIME_2(40000));
    EXPECT_EQ(d.get_TIME_2(), 40000);

    const long triggers = sim_->device().snapshot().triggers;
    ASSERT_TRUE(d.wyzol_pomiar_dla_ustalonego_trybu());
    EXPECT_EQ(sim_->device().snapshot().triggers, triggers + 1);
    const auto frame = d.read_channel_B();  // polls the status until the frame is ready
    ASSERT_EQ(frame.size(), 288u);
    double sum = 0;
    for (const double c : frame) {
        EXPECT_GE(c, 0.0);
        EXPECT_LE(c, 65535.0);
        sum += c;
    }
    EXPECT_GT(sum / 288.0, 2500.0);  // above the dark level: the lamp is on
    EXPECT_FALSE(d.czy_trwa_pomiar);
}

TEST_F(spectrometer_e2e, a_reconnection_after_a_cable_pull_restores_the_users_channel_and_time) {
    publish_pty(sim_->start_pty());
    auto& d = make_driver(false);
    d.connect();
    ASSERT_TRUE(d.czy_connected);
    const long id = d.connection_id();
    EXPECT_TRUE(d.set_measure_channel_A_single());
    EXPECT_TRUE(d.change_TIME_1(1000));

    sim_->pull_usb_cable();
    d._check_once();
    EXPECT_FALSE(d.czy_connected);
    EXPECT_EQ(d.ser(), nullptr);
    EXPECT_FALSE(d.czy_plug_in);
    EXPECT_EQ(d.connection_losses(), 1);
    EXPECT_FALSE(d.lost_reason().empty());

    sim_->plug_usb_cable();
    d._check_once();
    EXPECT_TRUE(d.czy_connected);
    EXPECT_TRUE(d.czy_plug_in);
    EXPECT_NE(d.connection_id(), id);
    EXPECT_EQ(d.seria_i_nazwa, "SPEKTROMETR TS2 D1.40 SIM");
    // The instrument acquires channel A again at 1000 us, as the user had it.
    EXPECT_EQ(d.kanal, "Channel 1");
    const auto s = sim_->device().snapshot();
    EXPECT_EQ(s.channel_mask, 1);
    EXPECT_EQ(s.time_value, sp::encode_time_value(1000));
    EXPECT_EQ(d.instrument_time(), 1000);
    const long before = s.triggers;
    ASSERT_TRUE(d.wyzol_pomiar_dla_ustalonego_trybu());
    const auto frame = d.read_channel_A();
    ASSERT_EQ(frame.size(), 288u);
    EXPECT_GT(sim_->device().trigger_of(0, frame).value_or(0), before);  // a fresh channel-A frame
}

TEST_F(spectrometer_e2e, a_closed_tcp_peer_is_noticed_and_the_driver_reconnects) {
    auto& d = make_driver(true);
    d.connect();
    ASSERT_TRUE(d.czy_connected);
    ASSERT_TRUE(d.czy_cnnected_by_wifi);
    EXPECT_EQ(d.SERIAL_NUMBER, sim_->serial_number());
    EXPECT_EQ(d.kanal, "Channel 2");
    ASSERT_TRUE(eventually([&] { return sim_->tcp_has_peer(); }));

    sim_->drop_tcp_peer();
    ASSERT_TRUE(eventually([&] { return !sim_->tcp_has_peer(); }));
    d._check_once();
    EXPECT_FALSE(d.czy_connected);
    EXPECT_EQ(d.ser(), nullptr);

    d._check_once();  // the module is still listening: the next pass connects again
    EXPECT_TRUE(d.czy_connected);
    EXPECT_TRUE(d.czy_cnnected_by_wifi);
    ASSERT_TRUE(d.wyzol_pomiar_dla_ustalonego_trybu());
    EXPECT_EQ(d.read_channel_B().size(), 288u);
}

TEST_F(spectrometer_e2e, a_usb_instrument_appearing_while_on_tcp_moves_the_driver_back_to_usb) {
    auto& d = make_driver(true);
    d.connect();
    ASSERT_TRUE(d.czy_cnnected_by_wifi);
    d._check_once();
    EXPECT_TRUE(d.czy_cnnected_by_wifi);

    publish_pty(sim_->start_pty());
    d._check_once();  // the instrument is plugged in: the TCP link goes
    EXPECT_FALSE(d.czy_connected);
    EXPECT_FALSE(d.czy_cnnected_by_wifi);
    EXPECT_EQ(d.ser(), nullptr);

    d._check_once();  // and the next pass connects over USB
    EXPECT_TRUE(d.czy_connected);
    EXPECT_FALSE(d.czy_cnnected_by_wifi);
    EXPECT_TRUE(d.czy_jest_port_serial);
    EXPECT_FALSE(sim_->device().snapshot().wifi_mode);
    EXPECT_EQ(d.read_nazwa_i_seria(), "SPEKTROMETR TS2 D1.40 SIM");
}

TEST_F(spectrometer_e2e, channel_2_calibration_record_round_trip_through_the_instrument_memory) {
    publish_pty(sim_->start_pty());
    auto& d = make_driver(false);
    d.connect();
    ASSERT_TRUE(d.czy_connected);
    auto counter = last_link();
    const int h_before = counter->count('H');
    const int g_before = counter->count('G');
    const std::uint8_t after_record = sim_->device().with_memory([](auto& m) { return *m.read(4093); });

    std::vector<double> factors(500);
    for (std::size_t i = 0; i < factors.size(); ++i) factors[i] = 1e-4 * (1.0 + 0.37 * std::sin(0.05 * i));
    d.zapis_wsp_wzorcowanie_2_do_eproom_dane(35000.0, factors);
    EXPECT_EQ(counter->count('H') - h_before, 2004);

    // What the instrument now holds: the record, ending at 4092, and nothing beyond it.
    std::vector<double> record{35000.0};
    record.insert(record.end(), factors.begin(), factors.end());
    const auto writes = sp::record_writes(sp::ADDRES_START_EPROOM_WZORCOWANIE2, record);
    EXPECT_EQ(writes.back().first, 4092);
    sim_->device().with_memory([&](auto& m) {
        for (const auto& [address, byte] : writes) ASSERT_EQ(*m.read(address), byte) << address;
        EXPECT_EQ(*m.read(4093), after_record);
    });

    const auto [t, back] = d.odczyt_wsp_wzorcowanie_2_do_eproom();
    EXPECT_EQ(counter->count('G') - g_before, 2004);
    ASSERT_TRUE(t && back);
    EXPECT_EQ(*t, 35000.0);
    ASSERT_EQ(back->size(), 500u);
    for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ((*back)[i], static_cast<double>(static_cast<float>(factors[i]))) << i;
    EXPECT_FALSE(d.czy_trwa_pomiar);
}

TEST_F(spectrometer_e2e, a_fresh_instrument_has_no_dark_or_calibration_record_and_other_coefficients) {
    sim_->device().with_memory([](auto& m) { m.clear(); });
    publish_pty(sim_->start_pty());
    auto& d = make_driver(false);
    d.connect();
    ASSERT_TRUE(d.czy_connected);
    EXPECT_FALSE(d.czy_zgodnosc_wsp_kalibracyjnych);
    EXPECT_FALSE(d.odczyt_dark_2_do_eproom().first);
    EXPECT_FALSE(d.odczyt_wsp_wzorcowanie_2_do_eproom().first);
}

TEST_F(spectrometer_e2e, the_running_check_loop_follows_the_cable_and_the_live_loop_runs_beside_it) {
    publish_pty(sim_->start_pty());
    auto& d = make_driver(false);
    d.start_ping_thread();
    ASSERT_TRUE(d.czy_connected);

    sim_->pull_usb_cable();
    EXPECT_TRUE(eventually([&] { return !d.czy_connected; }));
    sim_->plug_usb_cable();
    EXPECT_TRUE(eventually([&] { return d.czy_connected.load() && d.ser() != nullptr; }));

    d.czy_auto_time = false;
    d.czy_kalibracja = false;
    d.czy_denosiing = false;
    d.recalculate_tablica_dlugosci_2(coefficients_2);
    ASSERT_TRUE(d.change_TIME_2(2000));
    d.start_measure_2_loop();
    int spectra = 0;
    EXPECT_TRUE(eventually([&] {
        if (d.ret.exchange(false, std::memory_order_acquire)) {
            std::lock_guard g(d.results_mutex);
            spectra += d.pomiar_2.size() == 500 ? 1 : 0;
        }
        return spectra >= 5;
    }));
    d.capture = false;
    d.join_live_loop();
    EXPECT_TRUE(d.czy_connected);
    d.end_ping_thread();
    EXPECT_FALSE(d.czy_connected);
}


// ---- the live loop, foreign devices, IPv6, closing ------------------------------------------------

TEST_F(spectrometer_e2e, a_live_loop_whose_instrument_went_away_stops_and_does_not_come_back_by_itself) {
    publish_pty(sim_->start_pty());
    auto& d = make_driver(false);
    d.connect();
    ASSERT_TRUE(d.czy_connected);
    d.czy_auto_time = false;
    d.czy_kalibracja = false;
    d.czy_denosiing = false;
    d.recalculate_tablica_dlugosci_1({336.5, 1.83, -1.1e-4, -1.5e-8, 0.0, 0.0});
    ASSERT_TRUE(d.set_measure_channel_A_single());
    ASSERT_TRUE(d.change_TIME_1(2000));
    d.start_measure_1_loop();
    ASSERT_TRUE(eventually([&] { return d.ret.exchange(false); }));
    EXPECT_TRUE(d.measuring());

    sim_->pull_usb_cable();
    // The loop notices on its own (its next exchange fails), clears `capture` and says why.
    ASSERT_TRUE(eventually([&] { return !d.capture.load(); }));
    d.join_live_loop();
    EXPECT_FALSE(d.measuring());
    EXPECT_NE(d.live_stop_reason().find("went away"), std::string::npos) << d.live_stop_reason();
    EXPECT_EQ(d.connection_losses(), 1);

    sim_->plug_usb_cable();
    d._check_once();
    ASSERT_TRUE(d.czy_connected);
    d.ret = false;
    const long triggers = sim_->device().snapshot().triggers;
    d._check_once();
    EXPECT_FALSE(d.capture);
    EXPECT_FALSE(d.ret);  // nothing republished
    EXPECT_EQ(sim_->device().snapshot().triggers, triggers);
}

TEST_F(spectrometer_e2e, a_device_that_does_not_identify_as_the_spectrometer_is_refused_on_usb_and_tcp) {
    sim_->faults().update([](auto& f) { f.foreign_identification = true; });
    // TCP first: a USB connection attempt switches the instrument's Wi-Fi off.
    for (const bool wifi : {true, false}) {
        SCOPED_TRACE(wifi ? "tcp" : "usb");
        if (!wifi) publish_pty(sim_->start_pty());
        auto& d = make_driver(wifi);
        d.connect();
        EXPECT_FALSE(d.czy_connected);
        EXPECT_EQ(d.ser(), nullptr);
        EXPECT_EQ(d.seria_i_nazwa, "");
        EXPECT_NE(d.connection_problem().find("OPTOMETR TS2 D1.40 SIM"), std::string::npos) << d.connection_problem();
        EXPECT_NE(d.connection_problem().find("SPEKTROMETR"), std::string::npos);
        EXPECT_EQ(sim_->device().snapshot().triggers, 0);
        EXPECT_FALSE(d.wyzol_pomiar_dla_ustalonego_trybu());
    }
    // The same device identifying properly is taken.
    sim_->faults().clear();
    auto& d = make_driver(false);
    d.connect();
    EXPECT_TRUE(d.czy_connected);
    EXPECT_EQ(d.connection_problem(), "");
}

TEST_F(spectrometer_e2e, tcp_reaches_the_instrument_on_ipv6_loopback) {
    auto& d = make_driver(true);
    sim_->stop_tcp();
    d.host = "::1";
    d.port = sim_->start_tcp(0, "::1");
    EXPECT_EQ(sim_->tcp_host(), "::1");
    d.connect();
    ASSERT_TRUE(d.czy_connected);
    EXPECT_TRUE(d.czy_cnnected_by_wifi);
    ASSERT_TRUE(d.wyzol_pomiar_dla_ustalonego_trybu());
    EXPECT_EQ(d.read_channel_B().size(), 288u);
}

TEST(spectrometer_e2e_closing, a_silent_instrument_does_not_hold_the_driver_open) {
    // Real time: the instrument is silent from the start, so the check loop is in a connection
    // attempt whose every exchange waits out the link's time-out.
    sim::spectrometer_sim sim;
    sim.faults().update([](auto& f) { f.silent = true; });
    const std::string tty = sim.start_pty();
    spectrometr_options o;
    o.load_calibration = false;
    o.connect_at_start = false;
    o.list_ports = [&] { return std::vector<port_info>{{tty, 7045, 1, sim.serial_number(), "spectrometer"}}; };
    auto d = std::make_unique<spectrometr_new>(o);
    ASSERT_TRUE(eventually([&] { return !sim.device().snapshot().wifi_mode; }));  // the set-up has begun
    const auto t0 = std::chrono::steady_clock::now();
    d.reset();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 2.0);  // one link time-out at most, not the whole set-up
    sim.stop();
}

// ---- faults of the instrument, over USB and TCP -------------------------------------------------------

struct fault_case {
    const char* name;
    void (*apply)(sim::spectrometer_faults&);
};

const fault_case fault_cases[] = {
    {"split", [](sim::spectrometer_faults& f) { f.split_parts = 3, f.split_pause = 0.3; }},
    {"merge", [](sim::spectrometer_faults& f) { f.merge = true; }},
    {"slow", [](sim::spectrometer_faults& f) { f.extra_delay = 0.7; }},
    {"silent", [](sim::spectrometer_faults& f) { f.silent = true; }},
    {"garbage", [](sim::spectrometer_faults& f) { f.garbage = true; }},
    {"wrong_length", [](sim::spectrometer_faults& f) { f.wrong_frame_length = true; }},
};

class link_faults : public ::testing::TestWithParam<std::tuple<bool, fault_case>> {};

// One raw acquisition as a worker runs it, with the trigger count of the instrument when it began.
struct acquisition_record {
    int channel;  // 1 or 2
    double start, end;
    long triggers_before;
    std::vector<double> frame;  // empty: no measurement
};

TEST_P(link_faults, pulses_give_no_stale_frame_and_the_first_measurement_after_them_works) {
    const auto [wifi, fault] = GetParam();
    // Paced like the real line, in real time: the faults play against the link's own time-outs.
    sim::spectrometer_sim sim;
    std::string tty;
    if (!wifi) tty = sim.start_pty();
    spectrometr_options o;
    o.load_calibration = false;
    o.connect_at_start = false;
    o.start_check_loop = false;
    o.list_ports = [&] {
        return tty.empty() ? std::vector<port_info>{} : std::vector<port_info>{{tty, 7045, 1, sim.serial_number(), ""}};
    };
    spectrometr_new d(o);
    d.czy_wifi_version = wifi;
    if (wifi) {
        d.host = "127.0.0.1";
        d.port = sim.start_tcp();
    }
    d.connect();
    ASSERT_TRUE(d.czy_connected);
    ASSERT_EQ(d.czy_cnnected_by_wifi.load(), wifi);
    ASSERT_TRUE(d.set_measure_channel_AB_single());  // every trigger acquires both channels
    ASSERT_TRUE(d.change_TIME_1(2000));
    d.time_2 = 2000;

    const auto now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    std::atomic<bool> stop{false};
    std::vector<acquisition_record> records;
    std::thread worker([&] {
        for (int i = 0; !stop; ++i) {
            acquisition_record r{i % 2 == 0 ? 2 : 1, now(), 0.0, sim.device().snapshot().triggers, {}};
            {
                std::lock_guard g(d.results_mutex);
                d.pomiar_1.clear();
                d.pomiar_2.clear();
            }
            if (r.channel == 2) {
                d.measure_2_short_bez_kalibracji();
            } else {
                d.measure_1_short_bez_kalibracji();
            }
            {
                std::lock_guard g(d.results_mutex);
                r.frame = r.channel == 2 ? d.pomiar_2 : d.pomiar_1;
            }
            r.end = now();
            records.push_back(std::move(r));
        }
    });
    std::vector<std::pair<double, double>> pulses;
    for (int k = 0; k < 2; ++k) {
        std::this_thread::sleep_for(900ms);  // longer than any recovery, so each pulse is judged alone
        const double on = now();
        sim.faults().update(fault.apply);
        std::this_thread::sleep_for(800ms);
        sim.faults().clear();
        pulses.emplace_back(on, now());
    }
    std::this_thread::sleep_for(1000ms);
    stop = true;
    worker.join();

    int stale = 0, failed_in_pulses = 0, failed_after = 0, good = 0;
    double worst_recovery = 0;
    for (const auto& r : records) {
        const bool in_pulse = std::any_of(pulses.begin(), pulses.end(),
                                          [&](const auto& p) { return r.end >= p.first && r.start <= p.second; });
        if (r.frame.empty()) {
            failed_in_pulses += in_pulse ? 1 : 0;
            failed_after += in_pulse ? 0 : 1;
            continue;
        }
        ++good;
        const auto stamp = sim.device().trigger_of(r.channel - 1, r.frame);
        ASSERT_TRUE(stamp) << "a frame no trigger made";
        if (*stamp <= r.triggers_before) ++stale;
    }
    for (const auto& p : pulses) {
        const auto first = std::find_if(records.begin(), records.end(),
                                        [&](const auto& r) { return r.end > p.second && !r.frame.empty(); });
        ASSERT_NE(first, records.end());
        worst_recovery = std::max(worst_recovery, first->end - p.second);
    }
    std::cout << fault.name << (wifi ? " tcp" : " usb") << ": " << records.size() << " measurements, " << good
              << " good, " << failed_in_pulses << " failed in pulses, first good " << worst_recovery
              << " s after a pulse; dropped replies " << d.dropped_replies() << ", resynchronisations "
              << d.resynchronisations() << "\n";
    EXPECT_EQ(stale, 0);             // never a frame of an earlier trigger
    // The fault did hit (a measurement may ride out a whole pulse, so failures are not certain).
    EXPECT_GT(d.resynchronisations(), 0);
    EXPECT_EQ(failed_after, 0);      // every measurement begun after a pulse works
    EXPECT_TRUE(d.czy_connected);
}

INSTANTIATE_TEST_SUITE_P(usb_and_tcp, link_faults,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(fault_cases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "tcp_" : "usb_") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace station
