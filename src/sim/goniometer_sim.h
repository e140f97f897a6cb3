// The simulated goniometer controller, ready to serve: one device (command interpreter, axes,
// safety chain, switchboard) with its motion thread, reachable over a pseudo-terminal (the USB
// adapter) and in-memory links.
//
//   station::sim::goniometer_sim sim;            // CP210x adapter, serial "0001"
//   std::string tty = sim.start_pty();          // the station opens this path
//   auto link = sim.open_memory_link(0.1);      // or a driver in this process uses `link`
//   sim.device().set_safety_button(0, true);
//   sim.unplug(); sim.plug();                   // a new pty (reported through on_pty_change)
//
// Threads: every member may be called from any thread, but start/stop/unplug/plug calls must not
// race one another.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "sim/goniometer_device.h"
#include "sim/goniometer_link_server.h"
#include "sim/goniometer_pty.h"

namespace station::sim {

struct goniometer_usb_identity {
    int vid = 0x10C4;
    int pid = 0xEA60;
    std::string serial = "0001";
};

struct goniometer_sim_config {
    goniometer_device_config device;
    goniometer_usb_identity usb;
    double motion_period = 0.005;  // s of real time between model steps
};

class goniometer_sim {
public:
    explicit goniometer_sim(goniometer_sim_config config = {});
    ~goniometer_sim();
    goniometer_sim(const goniometer_sim&) = delete;
    goniometer_sim& operator=(const goniometer_sim&) = delete;

    goniometer_device& device() { return device_; }
    goniometer_switchboard& faults() { return device_.faults(); }
    const goniometer_usb_identity& usb() const { return config_.usb; }

    std::string start_pty();
    void stop_pty();
    std::string pty_path() const { return pty_.path(); }
    void on_pty_change(std::function<void(const std::string&)> fn);

    // A link pair: one end served, the other returned open with the given read time-out.
    std::shared_ptr<station::link> open_memory_link(double timeout = 0.1);

    // Pulls the USB cable (pty gone, in-memory pairs broken) / plugs it back (a new pty).
    void unplug();
    void plug();
    bool plugged() const { return plugged_; }
    void reset() { device_.reset(); }

    void stop();

private:
    void notify(const std::string& path);

    goniometer_sim_config config_;
    goniometer_device device_;
    goniometer_pty pty_;
    std::mutex m_;
    std::vector<std::unique_ptr<goniometer_link_server>> links_;
    std::function<void(const std::string&)> on_pty_;
    std::atomic<bool> pty_wanted_{false};
    std::atomic<bool> plugged_{true};
    std::atomic<bool> running_{true};
    std::thread motion_;
};

}  // namespace station::sim
