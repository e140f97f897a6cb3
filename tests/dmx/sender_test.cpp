// The fixture driver's sender against the simulated DMX interface and moving head on in-memory
// links: what reaches the receiver, breaks of both interface kinds, moves seen whole, losing and
// finding the interface, and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "dmx/ruchoma_glowa.h"
#include "sim/dmx_sim.h"
#include "support/temp_dir.h"

namespace station {
namespace {

using namespace std::chrono_literals;
const std::string demo_profile = std::string(STATION_TEST_DATA) + "/dmx/Station@Demo_Head.gdtf";

// Waits (really) until `cond` holds; generous, since the machine may be loaded.
template <class F>
bool wait_for(F cond, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct rig {
    explicit rig(int pid, double speedup = 20.0) : clock(std::make_shared<scaled_clock>(speedup)), sim(config(pid), clock) {
        glowa_options o;
        o.db_file = dir / "calibrated_fixtures.json";
        o.clock = clock;
        o.list_ports = [this] {
            std::vector<port_info> ports;
            if (sim.plugged()) ports.push_back({"sim-dmx", sim.vid(), sim.pid(), "", "dmx"});
            return ports;
        };
        o.open_port = [this](const std::string&, int baud) {
            bauds.push_back(baud);
            if (!sim.plugged()) throw link_error("no such device");
            // A serial port is opened at its baud; the in-memory line learns it the same way.
            auto l = sim.open_memory_link();
            l->set_baud(baud);
            return l;
        };
        g = std::make_unique<ruchoma_glowa>(o);
        EXPECT_FALSE(g->read_gdtf_mode(demo_profile).has_value());
        g->read_gdtf_channel();
    }
    static sim::dmx_sim_config config(int pid) {
        sim::dmx_sim_config c;
        c.pid = pid;
        return c;
    }
    test::temp_dir dir{"dmxsend"};
    std::shared_ptr<scaled_clock> clock;
    sim::dmx_sim sim;
    std::vector<int> bauds;  // the sender's thread opens too, but only after the first connect
    std::unique_ptr<ruchoma_glowa> g;
};

TEST(dmx_sender, frames_reach_the_receiver_whole_with_a_valid_break) {
    for (int pid : {24577, 24597}) {
        rig r(pid);
        std::atomic<int> frames{0};
        std::atomic<int> bad{0};
        std::atomic<double> last_t{-1};
        std::atomic<int> short_gaps{0};
        r.sim.on_frame([&](const sim::dmx_packet& p, int len, double t) {
            if (len != 513 || p[0] != 0 || p[1] != 128 || p[3] != 128 || p[4] != 128 || p[6] != 255) ++bad;
            // At least the 50 ms pause (on the shared clock) between frames.
            if (last_t >= 0 && t - last_t < 0.05) ++short_gaps;
            last_t = t;
            ++frames;
        });
        ASSERT_TRUE(r.g->connect_glowa());
        EXPECT_EQ(r.g->czy_kamami.load(), pid == 24597);
        EXPECT_EQ(r.bauds, std::vector<int>{250000});
        r.g->start_contionus_send_frame();
        ASSERT_TRUE(wait_for([&] { return frames >= 5; })) << pid;
        r.g->stop_contionus_send_frame();
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(short_gaps, 0);
        const auto c = r.sim.receiver().counts();
        EXPECT_EQ(c.short_breaks, 0u);
        EXPECT_EQ(c.short_mabs, 0u);
        EXPECT_EQ(c.bad_settings, 0u);
        EXPECT_EQ(c.garbage_bytes, 0u);
        EXPECT_GE(c.breaks, c.frames);
        if (pid == 24577) {
            EXPECT_GE(r.sim.receiver().last_break(), 0.001);
            EXPECT_GE(r.sim.receiver().last_mab(), 20e-6);
        } else {
            EXPECT_NEAR(r.sim.receiver().last_break(), 9.0 / 57600, 1e-9);
            EXPECT_GE(r.sim.receiver().last_mab(), 20e-6 + 2.0 / 57600);
        }
        EXPECT_EQ(r.g->frames_sent(), std::uint64_t(c.frames));
    }
}

TEST(dmx_sender, a_pan_and_tilt_move_is_never_seen_half_made) {
    rig r(24597, 200.0);
    std::atomic<int> torn{0};
    std::atomic<int> frames{0};
    r.sim.on_frame([&](const sim::dmx_packet& p, int, double) {
        // Every move below writes pan == tilt.
        if (p[1] != p[3] || p[2] != p[4]) ++torn;
        ++frames;
    });
    ASSERT_TRUE(r.g->set_pan_tilt(0, 0));
    ASSERT_TRUE(r.g->connect_glowa());
    r.g->start_contionus_send_frame();
    for (int i = 0; frames < 40; ++i) {
        const double v = (i * 7919) % 65536;
        ASSERT_TRUE(r.g->set_pan_tilt(v, v));
        if (i % 64 == 0) std::this_thread::yield();
        ASSERT_LT(i, 50'000'000);
    }
    r.g->stop_contionus_send_frame();
    EXPECT_EQ(torn, 0);
}

TEST(dmx_sender, the_head_goes_where_it_is_sent) {
    rig r(24577, 20.0);
    ASSERT_TRUE(r.g->connect_glowa());
    r.g->set_slot(5, 255);  // dimmer
    r.g->start_contionus_send_frame();
    // Pan +90 and tilt -45 degrees on the profile's ranges.
    const double pan = (90.0 / 540 + 0.5) * 65535, tilt = (-45.0 / 270 + 0.5) * 65535;
    ASSERT_TRUE(r.g->set_pan_tilt(pan, tilt));
    const auto& head = r.sim.head();
    const double want_pan = r.sim.head().pan_angle(std::nearbyint(pan));
    const double want_tilt = r.sim.head().tilt_angle(std::nearbyint(tilt));
    // The true range is wider than the profile's: the head turns a little further.
    EXPECT_NEAR(want_pan, 90 * 1.013, 0.02);
    EXPECT_NEAR(want_tilt, -45 * 1.048, 0.02);
    EXPECT_TRUE(wait_for([&] {
        const auto t = const_cast<sim::dmx_head&>(head).truth();
        return std::abs(t.pan - want_pan) < 0.01 && std::abs(t.tilt - want_tilt) < 0.01;
    }));
    r.g->stop_contionus_send_frame();
}

TEST(dmx_sender, a_head_set_up_like_the_wash_profile_follows_it) {
    auto clock = std::make_shared<scaled_clock>(20.0);
    sim::dmx_sim_config c;
    c.pid = 24577;
    c.head.dimmer = 1;
    c.head.pan_coarse = 2;
    c.head.pan_fine = 3;
    c.head.tilt_coarse = 4;
    c.head.tilt_fine = 5;
    c.head.profile_pan_range = 540;
    c.head.profile_tilt_range = 220;
    sim::dmx_sim s(c, clock);
    test::temp_dir dir("dmxwash");
    glowa_options o;
    o.db_file = dir / "db.json";
    o.clock = clock;
    o.list_ports = [&] { return std::vector<port_info>{{"wash", 1027, 24577, "", "dmx"}}; };
    o.open_port = [&](const std::string&, int baud) {
        auto l = s.open_memory_link();
        l->set_baud(baud);
        return l;
    };
    ruchoma_glowa g(o);
    ASSERT_FALSE(g.read_gdtf_mode(std::string(STATION_TEST_DATA) + "/dmx/BlenderDMX@NeblinaWash@version1.gdtf"));
    g.read_gdtf_channel();
    ASSERT_TRUE(g.connect_glowa());
    g.start_contionus_send_frame();
    // -135 degrees of pan and +80 of tilt on the profile's ranges.
    const double pan = (-135.0 / 540 + 0.5) * 65535, tilt = (80.0 / 220 + 0.5) * 65535;
    ASSERT_TRUE(g.set_pan_tilt(pan, tilt));
    const double want_pan = s.head().pan_angle(std::nearbyint(pan));
    const double want_tilt = s.head().tilt_angle(std::nearbyint(tilt));
    EXPECT_NEAR(want_pan, -135 * 1.013, 0.02);
    EXPECT_NEAR(want_tilt, 80 * 1.048, 0.02);
    EXPECT_TRUE(wait_for([&] {
        const auto t = s.head().truth();
        return std::abs(t.pan - want_pan) < 0.01 && std::abs(t.tilt - want_tilt) < 0.01;
    }));
    g.stop_contionus_send_frame();
}

TEST(dmx_sender, a_lost_interface_is_found_again_with_the_frame_unchanged) {
    rig r(24597, 20.0);
    ASSERT_TRUE(r.g->connect_glowa());
    r.g->set_slot(7, 42);
    r.g->start_contionus_send_frame();
    ASSERT_TRUE(wait_for([&] { return r.g->frames_sent() >= 2; }));
    const auto frame = r.g->get_frame();
    r.sim.unplug();
    ASSERT_TRUE(wait_for([&] { return !r.g->czy_connected; }));
    r.sim.plug();
    ASSERT_TRUE(wait_for([&] { return r.g->czy_connected.load(); }));
    std::atomic<int> after{0};
    std::atomic<int> same{0};
    r.sim.on_frame([&](const sim::dmx_packet& p, int, double) {
        ++after;
        bool eq = true;
        for (int i = 0; i < 513; ++i) eq = eq && p[std::size_t(i)] == frame[std::size_t(i)];
        if (eq) ++same;
    });
    ASSERT_TRUE(wait_for([&] { return after >= 2; }));
    r.g->stop_contionus_send_frame();
    EXPECT_EQ(r.g->get_frame(), frame);
    EXPECT_GE(same, 2);
}

TEST(dmx_sender, wrong_baud_is_counted_and_the_head_stays) {
    rig r(24577, 20.0);
    r.g->speed = 115200;
    ASSERT_TRUE(r.g->set_pan_tilt(60000, 60000));
    ASSERT_TRUE(r.g->connect_glowa());
    EXPECT_EQ(r.bauds, std::vector<int>{115200});
    r.g->start_contionus_send_frame();
    ASSERT_TRUE(wait_for([&] { return r.g->frames_sent() >= 3; }));
    r.g->stop_contionus_send_frame();
    const auto c = r.sim.receiver().counts();
    EXPECT_EQ(c.frames, 0u);
    EXPECT_GE(c.bad_settings, 3u);
    const auto t = r.sim.head().truth();
    EXPECT_EQ(t.pan_target, 0.0);
    EXPECT_EQ(t.tilt_target, 0.0);
}

TEST(dmx_sender, first_listed_interface_that_opens_is_used_and_only_one_sender_runs) {
    test::temp_dir dir("dmxports");
    sim::dmx_sim a, b;
    std::vector<std::string> tried;
    glowa_options o;
    o.db_file = dir / "db.json";
    o.list_ports = [] {
        return std::vector<port_info>{{"other", 1027, 1, "", ""},
                                      {"broken", 1027, 24577, "", ""},
                                      {"first", 1027, 24597, "", ""},
                                      {"second", 1027, 24577, "", ""}};
    };
    o.open_port = [&](const std::string& name, int) -> std::shared_ptr<link> {
        tried.push_back(name);
        if (name == "broken") throw link_error("busy");
        return (name == "first" ? a : b).open_memory_link();
    };
    ruchoma_glowa g(o);
    ASSERT_TRUE(g.connect_glowa());
    EXPECT_EQ(tried, (std::vector<std::string>{"broken", "first"}));
    EXPECT_TRUE(g.czy_kamami);
    g.start_contionus_send_frame();
    g.start_contionus_send_frame();
    EXPECT_TRUE(g.sender_running());
    ASSERT_TRUE(wait_for([&] { return g.frames_sent() >= 1; }));
    g.stop_contionus_send_frame();
    EXPECT_FALSE(g.sender_running());
    EXPECT_FALSE(g.czy_connected);
    EXPECT_EQ(b.receiver().counts().frames, 0u);
}

TEST(dmx_sender, stopping_sends_at_most_one_more_frame_also_while_retrying) {
    rig r(24577, 5.0);
    ASSERT_TRUE(r.g->connect_glowa());
    r.g->start_contionus_send_frame();
    ASSERT_TRUE(wait_for([&] { return r.g->frames_sent() >= 1; }));
    const auto at_stop = r.sim.receiver().counts().frames;
    r.g->stop_contionus_send_frame();
    EXPECT_LE(r.sim.receiver().counts().frames, at_stop + 1);
    // Not connected: the sender waits to retry and still stops.
    r.sim.unplug();
    r.g->start_contionus_send_frame();
    EXPECT_FALSE(r.g->czy_connected);
    r.g->stop_contionus_send_frame();
    EXPECT_FALSE(r.g->sender_running());
}

// The station's real serial transport on the simulator's pseudo-terminal, in real time.
struct pty_rig {
    explicit pty_rig(int pid) : sim(rig::config(pid)) {
        path = sim.start_pty();
        sim.on_pty_change([this](const std::string& p) {
            std::lock_guard l(m);
            path = p;
        });
        glowa_options o;
        o.db_file = dir / "calibrated_fixtures.json";
        o.list_ports = [this] {
            std::lock_guard l(m);
            std::vector<port_info> ports;
            if (!path.empty()) ports.push_back({path, sim.vid(), sim.pid(), "", "dmx"});
            return ports;
        };
        g = std::make_unique<ruchoma_glowa>(o);
        EXPECT_FALSE(g->read_gdtf_mode(demo_profile).has_value());
        g->read_gdtf_channel();
    }
    ~pty_rig() { g->stop_contionus_send_frame(); }
    test::temp_dir dir{"dmxpty"};
    sim::dmx_sim sim;
    std::mutex m;
    std::string path;
    std::unique_ptr<ruchoma_glowa> g;
};

TEST(dmx_sender_pty, frames_and_moves_cross_the_pseudo_terminal) {
    for (int pid : {24597, 24577}) {
        pty_rig r(pid);
        std::atomic<int> frames{0}, bad{0};
        std::atomic<int> pan_coarse{-1};
        r.sim.on_frame([&](const sim::dmx_packet& p, int len, double) {
            if (len != 513 || p[0] != 0) ++bad;
            if (p[1] != p[3] || p[2] != p[4]) ++bad;
            pan_coarse = p[1];
            ++frames;
        });
        ASSERT_TRUE(r.g->set_pan_tilt(0x2020, 0x2020));
        ASSERT_TRUE(r.g->connect_glowa()) << pid;
        r.g->start_contionus_send_frame();
        ASSERT_TRUE(wait_for([&] { return pan_coarse == 0x20; })) << pid;
        ASSERT_TRUE(r.g->set_pan_tilt(0x9191, 0x9191));
        ASSERT_TRUE(wait_for([&] { return pan_coarse == 0x91; })) << pid;
        r.g->stop_contionus_send_frame();
        EXPECT_EQ(bad, 0) << pid;
        const auto c = r.sim.receiver().counts();
        EXPECT_EQ(c.bad_settings, 0u) << pid;
        EXPECT_EQ(c.other_start_codes, 0u) << pid;
        if (pid == 24577) {
            EXPECT_GE(c.gap_breaks, 1u);
        } else {
            EXPECT_EQ(c.gap_breaks, 0u);
        }
    }
}

TEST(dmx_sender_pty, wrong_baud_on_the_pty_is_counted) {
    pty_rig r(24597);
    r.g->speed = 115200;
    ASSERT_TRUE(r.g->connect_glowa());
    r.g->start_contionus_send_frame();
    ASSERT_TRUE(wait_for([&] { return r.sim.receiver().counts().bad_settings >= 2; }));
    r.g->stop_contionus_send_frame();
    EXPECT_EQ(r.sim.receiver().counts().frames, 0u);
}

TEST(dmx_sender_pty, unplug_and_plug_on_a_new_path) {
    pty_rig r(24597);
    r.g->set_slot(9, 99);
    const auto frame = r.g->get_frame();
    ASSERT_TRUE(r.g->connect_glowa());
    r.g->start_contionus_send_frame();
    ASSERT_TRUE(wait_for([&] { return r.sim.receiver().counts().frames >= 2; }));
    const std::string old_path = r.sim.pty_path();
    r.sim.unplug();
    ASSERT_TRUE(wait_for([&] { return !r.g->czy_connected; }));
    r.sim.plug();
    ASSERT_TRUE(wait_for([&] { return r.g->czy_connected.load(); }));
    const auto before = r.sim.receiver().counts().frames;
    ASSERT_TRUE(wait_for([&] { return r.sim.receiver().counts().frames >= before + 2; }));
    r.g->stop_contionus_send_frame();
    int len = 0;
    const auto last = r.sim.receiver().last_frame(&len);
    EXPECT_EQ(len, 513);
    for (int i = 0; i < 513; ++i) ASSERT_EQ(int(last[std::size_t(i)]), frame[std::size_t(i)]) << i;
    EXPECT_EQ(r.g->get_frame(), frame);
}

TEST(dmx_sender_pty, a_stalled_interface_is_a_failed_send_and_never_looks_connected) {
    pty_rig r(24597);
    ASSERT_TRUE(r.g->connect_glowa());
    r.g->start_contionus_send_frame();
    ASSERT_TRUE(wait_for([&] { return r.sim.receiver().counts().frames >= 2; }));
    // The interface stops taking bytes: once the line is full a write times out, the port is
    // closed and the sender retries.
    r.sim.stall(true);
    ASSERT_TRUE(wait_for([&] { return !r.g->czy_connected; }, 60s));
    // While it stays stalled, reopening it must not count as connected: sample the flag for a
    // while (the window shows it once a second).
    const auto sent = r.g->frames_sent();
    int connected_samples = 0;
    for (int i = 0; i < 300; ++i) {
        if (r.g->czy_connected) ++connected_samples;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(connected_samples, 0);
    EXPECT_EQ(r.g->frames_sent(), sent);
    // The interface takes bytes again: connected, frames flow.
    r.sim.stall(false);
    ASSERT_TRUE(wait_for([&] { return r.g->czy_connected.load(); }, 60s));
    const auto before = r.sim.receiver().counts().frames;
    ASSERT_TRUE(wait_for([&] { return r.sim.receiver().counts().frames >= before + 2; }, 60s));
    r.g->stop_contionus_send_frame();
    EXPECT_FALSE(r.g->sender_running());
}

}  // namespace
}  // namespace station
