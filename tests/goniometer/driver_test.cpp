// The goniometer driver: reply handling and the operations' guards stepped by hand on an
// in-memory link, then the communication thread against the simulated controller.
#include "goniometer/new_goniometr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "link/memory_link.h"
#include "sim/goniometer_sim.h"
#include "support/manual_clock.h"

namespace station {
namespace {

const port_info sim_port{"gonio-sim", 0x10C4, 0xEA60, "0001", "goniometer"};

bool wait_for(const std::function<bool()>& pred, double seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// A driver stepped by hand; the far end of its link is `peer`.
struct stepped {
    stepped() : clock(std::make_shared<test::manual_clock>()) {
        auto ends = make_memory_link_pair(0.05);
        peer = ends.b;
        goniometr_options o;
        o.start_thread = false;
        o.clock = clock;
        o.list_ports = [] { return std::vector<port_info>{sim_port}; };
        o.make_link = [a = ends.a](const std::string&) { return std::static_pointer_cast<link>(a); };
        d = std::make_unique<new_goniometr>(o);
        d->set_status_sink([this](const std::string& t, const std::string& c) {
            std::lock_guard l(m);
            statuses.push_back(t + "|" + c);
        });
        d->set_log_sink([this](const std::string& t) {
            std::lock_guard l(m);
            logs.push_back(t);
        });
        d->connect();
        d->cycle_once();  // one cycle over the open port: connected
    }
    std::string written() {
        std::string all;
        while (peer->in_waiting() > 0) all += peer->read(4096);
        return all;
    }
    std::shared_ptr<test::manual_clock> clock;
    std::shared_ptr<memory_link> peer;
    std::unique_ptr<new_goniometr> d;
    std::mutex m;
    std::vector<std::string> statuses, logs;
};

TEST(gonio_driver, initial_fields) {
    goniometr_options o;
    o.start_thread = false;
    o.list_ports = [] { return std::vector<port_info>{}; };
    new_goniometr d(o);
    EXPECT_FALSE(d.czy_plug_in);
    EXPECT_FALSE(d.czy_connected);
    EXPECT_EQ(d.baudrate, 460800);
    EXPECT_EQ(d.timeout, 0.1);
    EXPECT_EQ(d.speed_1, 50);
    EXPECT_EQ(d.speed_2, 2);
    EXPECT_EQ(d.speed_3, 2);
    EXPECT_EQ(d.min_y, -103);
    EXPECT_EQ(d.max_y, 103);
    EXPECT_EQ(d.min_bench, -130);
    EXPECT_EQ(d.max_bench, 0);
    EXPECT_EQ(d.min_C, -200);
    EXPECT_EQ(d.max_C, 200);
    EXPECT_TRUE(d.is_running);
    EXPECT_FALSE(d.czy_kalibracja || d.czy_grzyb || d.czy_krancowka || d.czy_live_p10 || d.czy_do_stop);
    d.connect();
    EXPECT_FALSE(d.czy_plug_in);
    EXPECT_EQ(d.last_reply_age(), -1.0);
    // Nothing is queued without a port, and nothing happens while disconnected.
    EXPECT_FALSE(d.send_command("P1"));
    d.obrot_w_poziom(1);
    d.go_to_bazowanie_1();
    EXPECT_EQ(d.queue_size(), 0u);
    EXPECT_FALSE(d.czy_kalibracja);
}

TEST(gonio_driver, ports_last_match_and_adapter_list_from_the_files_folder) {
    const auto dir = std::filesystem::temp_directory_path() / "gonio_ports_test";
    std::filesystem::create_directories(dir / "libs/gonio");
    {
        std::ofstream(dir / "libs/gonio/adapter_serials.txt") << "5A7D0SIM01\n";
    }
    goniometr_options o;
    o.start_thread = false;
    o.files_folder = dir;
    o.list_ports = [] {
        return std::vector<port_info>{{"/dev/a", 0x10C4, 0xEA60, "0001", ""},
                                      {"/dev/b", 0x1A86, 0x55D3, "5A7D0SIM01", ""},
                                      {"/dev/c", 0x10C4, 0xEA60, "0002", ""},
                                      {"/dev/d", 0x1A86, 0x55D3, "5A7D0XXXXX", ""}};
    };
    new_goniometr d(o);
    d.check_goniometr_plug_in();
    EXPECT_TRUE(d.czy_plug_in);
    EXPECT_EQ(d.esp32_port(), "/dev/b");
    std::filesystem::remove_all(dir);
    o.files_folder = dir;  // missing file: an empty list, only the CP210x adapter counts
    new_goniometr e(o);
    EXPECT_TRUE(e.adapter_serials().empty());
    e.check_goniometr_plug_in();
    EXPECT_EQ(e.esp32_port(), "/dev/a");
}

TEST(gonio_driver, stop_goes_ahead_of_ten_waiting_commands_and_drops_queued_moves) {
    stepped s;
    ASSERT_TRUE(s.d->czy_connected);
    s.d->get_position_1();
    s.d->obrot_w_poziom(2);
    s.d->get_position_01();
    s.d->obrot_w_pion(-1);
    s.d->start_live(-90);
    s.d->go_to_zero_custom_all();
    s.d->set_speed_3(50);
    s.d->get_speed_1();
    s.d->przesuniecie_w_poziom(3);
    s.d->odblokuj();
    ASSERT_EQ(s.d->queue_size(), 10u);
    s.d->stop_motor();
    EXPECT_EQ(s.d->queued_commands(), (std::vector<std::string>{"P1", "P10", "speed3 50", "getSpeed1", "Odblokuj"}));
    s.d->cycle_once();
    EXPECT_EQ(s.written(), "STOP\nSTOP\nP1\n");
    EXPECT_FALSE(s.d->czy_do_stop);
}

TEST(gonio_driver, commands_and_guards) {
    stepped s;
    s.d->set_speed_1(25);
    s.d->set_speed_1(std::nan(""));
    s.d->set_speed_1(0.04);
    EXPECT_EQ(s.d->queue_size(), 0u);
    EXPECT_EQ(s.statuses, std::vector<std::string>(3, " Incorrect speed for y axis!|orange"));
    s.d->set_speed_1(0.05);
    s.d->set_speed_1(20);
    s.d->set_speed_2(INFINITY);  // never "inf" on the wire
    s.d->obrot_w_poziom(std::nan(""));
    s.d->start_live(-90);
    EXPECT_TRUE(s.d->czy_live_p10);
    s.d->go_to_bazowanie_1();
    s.d->go_to_bazowanie_3();  // refused: a homing runs
    s.d->obrot_w_poziom(1);    // refused while homing
    s.d->obrot_w_pion(1);      // C still moves
    s.d->set_new_custom_0_3();
    EXPECT_EQ(s.d->queued_commands(), (std::vector<std::string>{"speed1 0.05", "speed1 20", "LIVE-90", "H", "L 1", "D"}));
    EXPECT_EQ(s.statuses.at(3), "Start y axis calibration|white");
    EXPECT_EQ(s.statuses.back(), "Set a new custom 0|white");
    for (const char* bad : {"P1\nSTOP", "P1\r", ""}) EXPECT_FALSE(s.d->send_command(bad));
    EXPECT_FALSE(s.d->send_command(std::string("P1\0x", 4)));
    EXPECT_EQ(s.d->queue_size(), 6u);

    // Purge: duplicates of the queries only, order kept.
    stepped p;
    for (const char* c : {"P1", "M 2", "P1", "P10", "P1"}) p.d->send_command(c);
    p.d->purge_queue();
    EXPECT_EQ(p.d->queued_commands(), (std::vector<std::string>{"P1", "M 2", "P10"}));
}

TEST(gonio_driver, reply_lines) {
    stepped s;
    auto& d = *s.d;
    d.handle_line("P10:1.25P30:4.0\r");
    EXPECT_EQ(d.position_1_custom, 1.25);
    EXPECT_EQ(d.position_3_custom, 4.0);
    d.handle_line("Ograniczenia silnika L: min=-180.0, max=190.0");
    EXPECT_EQ(d.min_C, -180);
    EXPECT_EQ(d.max_C, 190);
    d.handle_line("Ograniczenia silnika L: min=10, max=-10");  // refused: old limits kept
    EXPECT_EQ(d.min_C, -180);
    for (const char* bad : {"P1:", ":5", "P1:nan", "P1:1e400", "P1:inf", "[log", "P2:-", "PE:0x10"}) d.handle_line(bad);
    EXPECT_EQ(d.position_1_wzg_kran, 0);
    EXPECT_EQ(d.position_2_wzg_kran, 0);
    EXPECT_EQ(d.position_1_enkoder, 0);
    d.handle_line("Czas pracy N: 12.5");
    d.handle_line("getSpeed3:100.00");
    d.handle_line("PE:-3.25");
    EXPECT_EQ(d.time_ax_2, 12.5);
    EXPECT_EQ(d.speed_3, 100);
    EXPECT_EQ(d.position_1_enkoder, -3.25);

    // P2/P3 "last" is the previous reply; P1 "last" is at least a second old.
    d.handle_line("P3:1");
    d.handle_line("P3:2");
    EXPECT_EQ(d.position_3_wzg_kran_last, 1);
    s.clock->advance(1.5);
    d.handle_line("P1:5");  // more than 1 s since creation: last = 0 (the value before)
    EXPECT_EQ(d.position_1_wzg_kran_last, 0);
    s.clock->advance(0.3);
    d.handle_line("P1:6");
    EXPECT_EQ(d.position_1_wzg_kran_last, 0);  // 0.3 s later: the value from before the first
    EXPECT_EQ(d.position_1_wzg_kran, 6);
    s.clock->advance(1.0);
    d.handle_line("P1:7");
    EXPECT_EQ(d.position_1_wzg_kran_last, 6);

    // Events.
    d.czy_kalibracja = true;
    d.handle_line("[log37]");
    EXPECT_FALSE(d.czy_kalibracja);
    d.handle_line("[log37] Zakończenie bazowania silnika L");  // code and words: one turn
    d.handle_line("[log39]");
    d.handle_line("[log99]");
    EXPECT_EQ(d.queued_commands(), (std::vector<std::string>{"L -4.1", "L -4.1"}));
    EXPECT_EQ(s.logs, (std::vector<std::string>{"[GONIO-LOG] Zakończenie bazowania silnika L",
                                                "[GONIO-LOG] Zakończenie bazowania silnika L",
                                                "[GONIO-LOG] Zakończenie bazowania silnika M",
                                                "[GONIO-LOG] Nieznany log: log99"}));
    EXPECT_EQ(s.statuses.front(), "Finished Calibration|white");
    s.statuses.clear();
    d.handle_line("Blokada bezpieczenstwa - wyslij Odblokuj");
    EXPECT_TRUE(d.get_grzyb());
    EXPECT_EQ(s.statuses, std::vector<std::string>{"Safety!! Lets Unlock!!!|orange"});
    d.handle_line("[log36]");  // the STOP acknowledgement: still latched
    d.handle_line("LS1 HIGH");
    EXPECT_TRUE(d.get_grzyb());
    d.handle_line("[log30]");
    EXPECT_FALSE(d.get_grzyb());
    d.handle_line("LS1 LOW");
    EXPECT_TRUE(d.czy_krancowka);
    d.handle_line("LS1 HIGH");
    EXPECT_FALSE(d.czy_krancowka);
    s.statuses.clear();
    d.handle_line("[log33]");
    EXPECT_EQ(s.statuses, std::vector<std::string>{"y axis Calibration required!!|red"});
}

// ---- Against the simulated controller ---------------------------------------------------------

struct live_rig {
    explicit live_rig(bool pty = false) {
        goniometr_options o;
        o.list_ports = [this] {
            std::vector<port_info> v;
            if (use_pty) {
                const auto p = sim.pty_path();
                if (!p.empty()) v.push_back({p, 0x10C4, 0xEA60, "0001", ""});
            } else if (sim.plugged()) {
                v.push_back(sim_port);
            }
            return v;
        };
        if (!pty)
            o.make_link = [this](const std::string&) { return sim.open_memory_link(0.1); };
        use_pty = pty;
        if (pty) sim.start_pty();
        d = std::make_unique<new_goniometr>(o);
        d->set_status_sink([this](const std::string& t, const std::string&) {
            std::lock_guard l(m);
            statuses.push_back(t);
        });
        d->connect();
    }
    ~live_rig() { d->close(); }
    sim::goniometer_sim sim;
    bool use_pty = false;
    std::unique_ptr<new_goniometr> d;
    std::mutex m;
    std::vector<std::string> statuses;
};

TEST(gonio_driver_sim, queries_moves_and_the_c_homing_turn) {
    for (bool text_after_codes : {false, true}) {
        live_rig r;
        r.sim.faults().update([&](sim::goniometer_faults& f) { f.text_after_codes = text_after_codes; });
        ASSERT_TRUE(wait_for([&] { return r.d->czy_connected.load(); }));
        r.d->set_speed_3(50);
        r.d->obrot_w_pion(12.5);
        ASSERT_TRUE(wait_for([&] {
            r.d->get_position_3();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return r.d->position_3_wzg_kran == 12.5;
        }));
        r.d->go_to_bazowanie_3();
        ASSERT_TRUE(wait_for([&] { return !r.d->czy_kalibracja; }));
        ASSERT_TRUE(wait_for([&] {
            r.d->get_position_3();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return r.d->position_3_wzg_kran == 0.0 && r.sim.device().snapshot().axes[2].position == 0.0;
        }));
        EXPECT_EQ(r.sim.device().count_commands("L -4.1"), 1) << text_after_codes;
        EXPECT_EQ(r.sim.device().snapshot().unknown_commands, 0);
    }
}

TEST(gonio_driver_sim, a_split_reply_never_stores_a_value_that_was_not_sent) {
    live_rig r(true);
    r.sim.device().place(1, 12.5);
    r.sim.faults().update([](sim::goniometer_faults& f) {
        f.split_parts = 2;
        f.split_pause = 0.15;
    });
    ASSERT_TRUE(wait_for([&] { return r.d->czy_connected.load(); }));
    std::set<double> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        r.d->get_position_01();
        seen.insert(r.d->position_1_custom);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    seen.insert(r.d->position_1_custom);
    EXPECT_TRUE(seen.count(12.5));
    for (double v : seen) EXPECT_TRUE(v == 0 || v == 12.5) << v;
}

TEST(gonio_driver_sim, safety_latch_and_unplug_replug_on_the_pty) {
    live_rig r(true);
    ASSERT_TRUE(wait_for([&] { return r.d->czy_connected.load(); }));
    r.sim.device().set_safety_button(0, true);
    ASSERT_TRUE(wait_for([&] { return r.d->get_grzyb(); }));
    {
        std::lock_guard l(r.m);
        EXPECT_NE(std::find(r.statuses.begin(), r.statuses.end(), "Safety!! Lets Unlock!!!"), r.statuses.end());
    }
    r.sim.device().set_safety_button(0, false);
    r.d->odblokuj();
    ASSERT_TRUE(wait_for([&] { return !r.d->get_grzyb(); }));
    EXPECT_FALSE(r.sim.device().snapshot().latched);

    r.sim.unplug();
    ASSERT_TRUE(wait_for([&] { return !r.d->czy_connected; }));
    r.d->get_position_1();  // dropped: no port
    r.sim.plug();
    ASSERT_TRUE(wait_for([&] { return r.d->czy_connected.load(); }));
    r.sim.device().place(2, -42);
    ASSERT_TRUE(wait_for([&] {
        r.d->get_position_2();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return r.d->position_2_wzg_kran == -42;
    }));
    // A silent controller stays connected; the age of its last reply tells.
    r.sim.faults().update([](sim::goniometer_faults& f) { f.silent = true; });
    ASSERT_TRUE(wait_for([&] { return r.d->last_reply_age() > 0.5; }));
    EXPECT_TRUE(r.d->czy_connected);
    r.d->close();
    EXPECT_FALSE(r.d->is_running);
    EXPECT_FALSE(r.d->czy_connected);
}

}  // namespace
}  // namespace station
