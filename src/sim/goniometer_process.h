// The goniometer part of the simulator process: its options ("--no-gonio",
// "--gonio-usb VID:PID:SERIAL"), the simulated controller on its pty with the light coupled to
// the simulated spectrometer, its ports-file entries and its control lines ("gonio ...").
// Main thread of the process only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/goniometer_light.h"
#include "sim/goniometer_ports_file.h"
#include "sim/goniometer_sim.h"

namespace station::sim {

class spectrometer_device;

class goniometer_process {
public:
    static const char* usage_options();
    static const char* usage_commands();

    // Takes argv[i] (and its value) when it is a goniometer option; false otherwise. `bad` is set
    // when the option is one of ours but its value is malformed.
    bool parse_option(int argc, char** argv, int& i, bool& bad);
    // Starts the controller's pty and couples its light to `spectrometer`; `changed` runs
    // whenever the pty comes or goes. Nothing when disabled.
    void start(spectrometer_device& spectrometer, std::function<void()> changed);
    void stop();
    bool enabled() const { return enabled_; }
    std::string pty_path() const { return sim_ ? sim_->pty_path() : std::string(); }
    virtual_ports_listing ports() const;

    static bool is_control_line(std::string_view line);
    std::string control(std::string_view line);

    void set_speedup(double speedup) { speedup_ = speedup; }
    void set_fast(bool fast) { fast_ = fast; }

private:
    bool enabled_ = true;
    bool fast_ = false;
    double speedup_ = 1.0;
    goniometer_usb_identity usb_;
    std::unique_ptr<goniometer_sim> sim_;
    std::unique_ptr<goniometer_light> light_;
    spectrometer_device* spectrometer_ = nullptr;
};

}  // namespace station::sim
