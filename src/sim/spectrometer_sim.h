// The simulated two-channel array spectrometer, ready to serve: one device (command interpreter,
// memory, optical model, misbehaviour switchboard) reachable over a pseudo-terminal (the USB
// port), TCP on 127.0.0.1 (the Wi-Fi module) and in-memory links, all at once.
//
//   station::sim::spectrometer_sim sim;                 // demo instrument, paced, 500 lx
//   auto link = sim.open_memory_link(0.5);             // a driver in this process uses `link`
//   std::string tty = sim.start_pty();                 // or opens this path (vid 7045, pid 1)
//   int port = sim.start_tcp();                        // or connects to 127.0.0.1:port
//   sim.faults().update([](auto& f) { f.silent = true; });
//   sim.pull_usb_cable(); sim.plug_usb_cable();        // pty and in-memory links go and come back
//   sim.device().set_illuminance(120.0);
//
// For tests with a manual or scaled clock, pass it in the config (device.clock); pacing and the
// integration time then run on that clock.
//
// Threads: every member may be called from any thread, but start/stop/pull/plug calls must not
// race one another.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/link.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "sim/spectrometer_pty.h"
#include "sim/spectrometer_tcp.h"

namespace station::sim {

struct spectrometer_sim_config {
    spectrometer_device_config device;
};

class spectrometer_sim {
public:
    explicit spectrometer_sim(spectrometer_sim_config config = {});
    ~spectrometer_sim();
    spectrometer_sim(const spectrometer_sim&) = delete;
    spectrometer_sim& operator=(const spectrometer_sim&) = delete;

    spectrometer_device& device() { return device_; }
    spectrometer_switchboard& faults() { return device_.faults(); }
    const std::string& serial_number() const { return device_.config().serial_number; }

    // --- USB (pseudo-terminal) ---------------------------------------------------------------------
    // Starts the pty and returns its slave path; the path of the running one when started.
    std::string start_pty();
    void stop_pty();
    std::string pty_path() const { return pty_.path(); }
    // Called with the new path ("" when unplugged) whenever the pty comes or goes.
    void on_pty_change(std::function<void(const std::string&)> fn);

    // --- Wi-Fi (TCP on 127.0.0.1) -----------------------------------------------------------------
    // host: 127.0.0.1 or ::1.
    int start_tcp(int port = 0, const std::string& host = spectrometer_tcp::loopback_v4);
    void stop_tcp();
    int tcp_port() const { return tcp_.port(); }
    std::string tcp_host() const { return tcp_.host(); }
    bool tcp_has_peer() const { return tcp_.has_peer(); }
    // Closes the current TCP connection only (the module keeps listening).
    void drop_tcp_peer() { tcp_.drop_peer(); }

    // --- In-memory links ----------------------------------------------------------------------------
    // Makes a link pair, serves one end and returns the other, open, with the given read time-out.
    // `usb`: the link stands for the USB cable.
    std::shared_ptr<station::link> open_memory_link(double timeout = 0.5, bool usb = true);
    // Serves an end made elsewhere.
    void serve_link(std::shared_ptr<station::link> end, bool usb = true);

    // --- The cable ------------------------------------------------------------------------------------
    // Pulls the USB cable: the pty closes (its path disappears) and the in-memory pairs that stand
    // for USB break.
    void pull_usb_cable();
    // Plugs it back: a new pty (path reported through on_pty_change) and the pairs mended.
    void plug_usb_cable();
    bool usb_plugged() const { return usb_plugged_; }

    // Stops every transport.
    void stop();

private:
    void notify_pty(const std::string& path);

    spectrometer_device device_;
    spectrometer_pty pty_;
    spectrometer_tcp tcp_;
    std::mutex m_;
    std::vector<std::unique_ptr<spectrometer_link_server>> links_;
    std::function<void(const std::string&)> on_pty_;
    std::atomic<bool> pty_wanted_{false};
    std::atomic<bool> usb_plugged_{true};
};

}  // namespace station::sim
