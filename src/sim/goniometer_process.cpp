/*
 * Ties the goniometer simulation into the simulator process. Options and the speed settings are
 * only stored at first; start() reads them when it builds the simulated controller and its light,
 * so they must be set before it. The light is hooked into the spectrometer there and unhooked in
 * stop(), and control lines go to the running simulation.
 */
#include "sim/goniometer_process.h"

#include <charconv>
#include <cstring>

#include "sim/goniometer_control.h"
#include "sim/spectrometer_device.h"

namespace station::sim {

namespace {

// Accepts decimal or 0x-prefixed hex, so "4292" and "0x10C4" give the same id. The whole text must
// be used up, which refuses "12ab" and a bare "0x".
bool parse_id(std::string_view s, int& v) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    return ec == std::errc() && p == s.data() + s.size() && v >= 0 && v <= 0xFFFF;
}

}  // namespace

const char* goniometer_process::usage_options() {
    return "  --no-gonio             no goniometer controller\n"
           "  --gonio-usb VID:PID:SERIAL  the controller's USB identity (default 4292:60000:0001)\n";
}

const char* goniometer_process::usage_commands() {
    return "  gonio help|status        the goniometer controller's commands / state\n"
           "  gonio silent|garbage|merge|text-after-codes on|off, split N [PAUSE]|off, slow S,\n"
           "        stuck 1|2|3|off, slip F, faults off, unplug, plug, reset,\n"
           "        safety main|aux|release, luminaire lambert|uniform|asym A, aim DEG,\n"
           "        place AXIS POS, fast on|off\n";
}

bool goniometer_process::parse_option(int argc, char** argv, int& i, bool& bad) {
    const std::string a = argv[i];
    if (a == "--no-gonio") {
        enabled_ = false;
        return true;
    }
    if (a != "--gonio-usb") return false;
    if (i + 1 >= argc) {
        bad = true;
        return true;
    }
    const std::string v = argv[++i];
    const auto c1 = v.find(':');
    // A missing first colon carries npos into c2, so the one test on c2 below covers both colons.
    const auto c2 = c1 == std::string::npos ? c1 : v.find(':', c1 + 1);
    goniometer_usb_identity id;
    if (c2 == std::string::npos || !parse_id(std::string_view(v).substr(0, c1), id.vid) ||
        !parse_id(std::string_view(v).substr(c1 + 1, c2 - c1 - 1), id.pid) || c2 + 1 >= v.size()) {
        // The option is still claimed by returning true, and usb_ keeps its former identity
        // because parsing went into a local.
        bad = true;
        return true;
    }
    // Takes everything after the second colon, so a serial may itself contain colons.
    id.serial = v.substr(c2 + 1);
    usb_ = id;
    return true;
}

void goniometer_process::start(spectrometer_device& spectrometer, std::function<void()> changed) {
    if (!enabled_) return;
    goniometer_sim_config cfg;
    cfg.usb = usb_;
    cfg.device.fast = fast_;
    if (speedup_ != 1.0) cfg.device.clock = std::make_shared<station::scaled_clock>(speedup_);
    sim_ = std::make_unique<goniometer_sim>(cfg);
    light_ = std::make_unique<goniometer_light>(sim_->device());
    spectrometer_ = &spectrometer;
    light_->couple(spectrometer);
    sim_->start_pty();
    sim_->on_pty_change([changed](const std::string&) {
        if (changed) changed();
    });
}

void goniometer_process::stop() {
    if (!sim_) return;
    // The installed hook points into light_, so it is removed before the simulation stops.
    if (spectrometer_) spectrometer_->set_illuminance_factor({});
    sim_->on_pty_change({});
    sim_->stop();
}

virtual_ports_listing goniometer_process::ports() const { return sim_ ? goniometer_ports(*sim_) : virtual_ports_listing{}; }

bool goniometer_process::is_control_line(std::string_view line) {
    // The space in the prefix keeps words such as "goniometer" from matching.
    return line == "gonio" || line.substr(0, 6) == "gonio ";
}

std::string goniometer_process::control(std::string_view line) {
    if (!sim_) return "error: no goniometer (--no-gonio)";
    return apply_goniometer_control(*sim_, light_.get(), line);
}

}  // namespace station::sim
