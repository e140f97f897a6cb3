// The simulated USB DMX interface with a moving head behind it: the receiver decodes what the
// station puts on the line, each packet taken drives the head. Reachable over in-memory links
// (line events: breaks, baud changes, bytes); the switchboard drops, garbles or freezes frames and
// pulls the cable.
//
//   station::sim::dmx_sim sim;                 // vid 1027, pid 24597
//   auto link = sim.open_memory_link();        // the station's end
//   sim.head().truth().pan;                    // where the head points now
//
// Threads: the receiver is fed in the station's writing thread; everything else from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "link/memory_link.h"
#include "sim/dmx_head.h"
#include "sim/dmx_pty.h"
#include "sim/dmx_receiver.h"

namespace station::sim {

struct dmx_sim_config {
    int vid = 1027;
    int pid = 24597;
    dmx_head_config head;
};

struct dmx_switchboard {
    std::atomic<bool> drop_frames{false};    // decoded, then lost before the head
    std::atomic<bool> garble_frames{false};  // slots inverted before the head
    std::atomic<bool> freeze{false};         // the head ignores every frame
};

class dmx_sim {
public:
    explicit dmx_sim(dmx_sim_config config = {}, std::shared_ptr<station::clock> clock = nullptr);
    ~dmx_sim();
    dmx_sim(const dmx_sim&) = delete;
    dmx_sim& operator=(const dmx_sim&) = delete;

    dmx_receiver& receiver() { return receiver_; }
    dmx_head& head() { return head_; }
    dmx_switchboard& faults() { return faults_; }
    int vid() const { return config_.vid; }
    int pid() const { return config_.pid; }

    // A link pair whose far end this simulator decodes; the station's end is returned open.
    std::shared_ptr<station::link> open_memory_link(double timeout = 0.1);
    // Each packet taken, after the head has it (tests check frames here).
    void on_frame(dmx_receiver::frame_sink fn);

    // The pty (a new path after every plug); on_pty_change hears each new path ("" when gone).
    std::string start_pty();
    void stop_pty();
    std::string pty_path() const { return pty_.path(); }
    void on_pty_change(std::function<void(const std::string&)> fn);
    // The pty stops reading: the station's writes back up and time out.
    void stall(bool on) { pty_.set_stall(on); }

    void unplug();
    void plug();
    bool plugged() const { return plugged_; }

private:
    void take(const dmx_packet& p, int length, double t);
    void notify(const std::string& path);

    dmx_sim_config config_;
    std::shared_ptr<station::clock> clock_;
    dmx_receiver receiver_;
    dmx_head head_;
    dmx_switchboard faults_;
    dmx_pty pty_;
    std::atomic<bool> pty_wanted_{false};
    std::function<void(const std::string&)> on_pty_;
    std::mutex m_;
    std::vector<station::memory_link_ends> links_;
    dmx_receiver::frame_sink hook_;
    std::atomic<bool> plugged_{true};
};

}  // namespace station::sim
