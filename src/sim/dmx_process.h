// The DMX part of the simulator process: its options, the simulated interface on its pty with the
// moving head, its ports-file entry {"vid": 1027, "pid": 24597, "device": "dmx"} and its control
// lines ("dmx ..."). Main thread of the process only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/dmx_sim.h"
#include "sim/spectrometer_ports_file.h"

namespace station::sim {

class spectrometer_device;

class dmx_process {
public:
    static const char* usage_options();
    static const char* usage_commands();

    bool parse_option(int argc, char** argv, int& i, bool& bad);
    // Starts the pty; with --dmx-light the head's beam drives `spectrometer`'s illuminance.
    void start(spectrometer_device& spectrometer, std::function<void()> changed);
    void stop();
    bool enabled() const { return enabled_; }
    std::string pty_path() const { return sim_ ? sim_->pty_path() : std::string(); }
    virtual_ports_listing ports() const;

    static bool is_control_line(std::string_view line);
    std::string control(std::string_view line);
    void set_speedup(double speedup) { speedup_ = speedup; }

private:
    std::string status();

    bool enabled_ = false;  // opt-in, so runs that count the published ports see no change
    bool light_ = false;
    double base_lx_ = 0;  // the spectrometer's illuminance before the head took over
    int pid_ = 24597;
    double speedup_ = 1.0;
    dmx_head_config head_;
    std::unique_ptr<dmx_sim> sim_;
    spectrometer_device* spectrometer_ = nullptr;
};

}  // namespace station::sim
