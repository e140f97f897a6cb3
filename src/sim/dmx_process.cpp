/*
 * Turns the --dmx command line into a running simulated interface and answers "dmx ..." lines with
 * text. The option parser and set_speedup only fill fields that start copies into the simulator,
 * so they must run before it; afterwards settings change through control, which edits the live
 * head. The simulator pointer is null until an enabled start and again after stop, and the public
 * queries test it first. With the light option, start makes the head the source of the
 * spectrometer's illuminance and stop puts the saved value back.
 */
#include "sim/dmx_process.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "sim/spectrometer_device.h"

namespace station::sim {

namespace {

// Takes the text only when all of it is one finite number. from_chars must stop exactly at the
// end, so "1.5x" and "" fail, and isfinite refuses "inf" and "nan", which from_chars does parse.
bool to_double(std::string_view s, double& v) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

// The head's settable numbers by name; integers are slot offsets and the address.
std::map<std::string, double dmx_head_config::*> number_keys() {
    // Pointers to members let set_key find a field by name and write it through c.*. The spelling
    // of a key matters beyond lookup, because set_key picks the keys that must be positive by
    // parts of their names.
    return {{"pan-range", &dmx_head_config::profile_pan_range},   {"tilt-range", &dmx_head_config::profile_tilt_range},
            {"pan-error", &dmx_head_config::pan_range_error},     {"tilt-error", &dmx_head_config::tilt_range_error},
            {"tau", &dmx_head_config::tau},                       {"pan-speed", &dmx_head_config::pan_speed},
            {"tilt-speed", &dmx_head_config::tilt_speed},         {"beam-pan", &dmx_head_config::beam_pan_offset},
            {"beam-tilt", &dmx_head_config::beam_tilt_offset},    {"i0", &dmx_head_config::i0},
            {"half50-pan", &dmx_head_config::half50_pan},         {"half10-pan", &dmx_head_config::half10_pan},
            {"half50-tilt", &dmx_head_config::half50_tilt},       {"half10-tilt", &dmx_head_config::half10_tilt},
            {"distance", &dmx_head_config::distance}};
}
// Separate from the doubles because set_key holds these to whole numbers from 0 to 512.
std::map<std::string, int dmx_head_config::*> int_keys() {
    return {{"address", &dmx_head_config::address},   {"pan-coarse", &dmx_head_config::pan_coarse},
            {"pan-fine", &dmx_head_config::pan_fine}, {"tilt-coarse", &dmx_head_config::tilt_coarse},
            {"tilt-fine", &dmx_head_config::tilt_fine}, {"dimmer", &dmx_head_config::dimmer}};
}

// "KEY VALUE" into the head's settings; an error text or "".
std::string set_key(dmx_head_config& c, const std::string& key, std::string_view value) {
    double v = 0;
    if (!to_double(value, v)) return "error: not a number: " + std::string(value);
    if (auto k = number_keys(); k.count(key)) {
        // Goes by name: "tau", "distance", a leading "half", or "speed" or "range" anywhere in the
        // key. So pan-range 0 is refused, while pan-error -0.02 or a negative beam-pan passes.
        if ((key == "tau" || key == "distance" || key.rfind("half", 0) == 0 || key.find("speed") != std::string::npos ||
             key.find("range") != std::string::npos) && v <= 0)
            return "error: " + key + " must be positive";
        c.*k[key] = v;
        return "";
    }
    if (auto k = int_keys(); k.count(key)) {
        // The round trip through int refuses fractions: 3.5 becomes 3 and no longer matches. Zero
        // is allowed for the offsets, where it means none, but an address starts at 1.
        if (v != double(int(v)) || v < 0 || v > 512 || (key == "address" && v < 1)) return "error: bad " + key;
        c.*k[key] = int(v);
        return "";
    }
    return "error: unknown head setting " + key;
}

}  // namespace

const char* dmx_process::usage_options() {
    return "  --dmx                  also serve a USB DMX interface with a moving head (--no-dmx: not)\n"
           "  --dmx-pid N            24597 (byte break, default) or 24577 (break condition; idle gap on the pty)\n"
           "  --dmx-light            the moving head's beam drives the spectrometer instead of the goniometer's luminaire\n"
           "                         (i0 / reference-distance^2 lx at the beam peak; --illuminance does not apply)\n"
           "  --dmx-head KEY=VALUE[,KEY=VALUE...]  head settings (see \"dmx set\")\n";
}

const char* dmx_process::usage_commands() {
    return "  dmx status               true angles, beam-axis error and the head's truth, receiver counters\n"
           "  dmx unplug|plug, stall|drop|garble|freeze on|off\n"
           "  dmx set KEY VALUE        address, pan-coarse, pan-fine, tilt-coarse, tilt-fine, dimmer (offsets, 0: none),\n"
           "        pan-range, tilt-range (profile degrees), pan-error, tilt-error (true range = profile * (1 + e)),\n"
           "        tau, pan-speed, tilt-speed, beam-pan, beam-tilt, i0, half50-pan, half10-pan, half50-tilt,\n"
           "        half10-tilt, distance\n";
}

// Returns whether the argument belongs to this class, not whether it was good: a missing or wrong
// value still returns true, with bad set. bad is never cleared here, and i moves forward only over
// an option's value, so the caller's loop must go on from the changed i.
bool dmx_process::parse_option(int argc, char** argv, int& i, bool& bad) {
    const std::string a = argv[i];
    if (a == "--dmx" || a == "--no-dmx") {
        enabled_ = a == "--dmx";
        return true;
    }
    if (a == "--dmx-light") {
        light_ = true;
        // The light needs the head, so this option enables the interface as well. A later --no-dmx
        // clears only enabled_, and start then returns before it looks at light_.
        enabled_ = true;
        return true;
    }
    if (a != "--dmx-pid" && a != "--dmx-head") return false;
    if (i + 1 >= argc) {
        bad = true;
        return true;
    }
    const std::string v = argv[++i];
    // Naming a pid or a head setting also enables the interface, without a separate --dmx.
    enabled_ = true;
    if (a == "--dmx-pid") {
        if (v == "24597" || v == "24577") pid_ = std::stoi(v);
        else bad = true;
        return true;
    }
    std::stringstream ss(v);
    std::string item;
    // Items apply to head_ in order, so the last of a repeated key wins. "tau=0.2,pan-speed=90"
    // splits at the comma, then each item at its first '='. The loop stops at the first bad item,
    // with the earlier ones already stored.
    while (std::getline(ss, item, ',')) {
        const auto eq = item.find('=');
        if (eq == std::string::npos || !set_key(head_, item.substr(0, eq), std::string_view(item).substr(eq + 1)).empty()) {
            bad = true;
            return true;
        }
    }
    return true;
}

void dmx_process::start(spectrometer_device& spectrometer, std::function<void()> changed) {
    if (!enabled_) return;
    dmx_sim_config cfg;
    cfg.pid = pid_;
    cfg.head = head_;
    std::shared_ptr<station::clock> clock;
    // At normal speed the clock stays null, and dmx_sim then falls back to the default clock.
    if (speedup_ != 1.0) clock = std::make_shared<station::scaled_clock>(speedup_);
    sim_ = std::make_unique<dmx_sim>(cfg, clock);
    spectrometer_ = &spectrometer;
    if (light_) {
        // The head's light is absolute: I0 / R0^2 at the beam peak, as the head's own truth and its
        // flux say, whatever --illuminance gave the luminaire; the factor is the illuminance itself.
        base_lx_ = spectrometer.illuminance();
        spectrometer.set_illuminance(1.0);
        // The lambda keeps a plain pointer to the simulator, so the factor must be removed before
        // sim_ is destroyed; stop does it in that order.
        spectrometer.set_illuminance_factor([s = sim_.get()] { return s->head().illuminance_lx(); });
    }
    sim_->start_pty();
    // Registered after start_pty, so the first path does not trigger `changed`; later plugs,
    // unplugs and the stop do.
    sim_->on_pty_change([changed](const std::string&) {
        if (changed) changed();
    });
}

// Does nothing when start never built a simulator or stop has already run, so it can be called
// twice.
void dmx_process::stop() {
    if (!sim_) return;
    if (light_ && spectrometer_) {
        spectrometer_->set_illuminance_factor(nullptr);
        spectrometer_->set_illuminance(base_lx_);
    }
    // This still calls `changed` while sim_ exists, but the path is empty by then, so a ports()
    // call from the callback lists nothing.
    sim_->stop_pty();
    sim_.reset();
}

virtual_ports_listing dmx_process::ports() const {
    virtual_ports_listing l;
    if (!sim_) return l;
    const auto p = sim_->pty_path();
    // The path is empty while the cable is unplugged, so the entry disappears from the listing
    // until the next plug.
    if (!p.empty()) l.ports.push_back({p, sim_->vid(), sim_->pid(), "", "dmx"});
    return l;
}

// The space in "dmx " keeps longer words such as "dmxfoo" from matching.
bool dmx_process::is_control_line(std::string_view line) { return line == "dmx" || line.rfind("dmx ", 0) == 0; }

// Uses sim_ without a test; control has checked it before calling.
std::string dmx_process::status() {
    const auto t = sim_->head().truth();
    const auto c = sim_->receiver().counts();
    char buf[1024];
    // The temporary strings from pty_path() live until the end of this full expression, so their
    // c_str() pointers hold for the call. snprintf cuts the text at the buffer's size rather than
    // writing past it.
    std::snprintf(buf, sizeof buf,
                  "dmx pid=%d pty=%s%s pan=%.4f tilt=%.4f pan_target=%.4f tilt_target=%.4f beam_axis_error=%.4f "
                  "i0=%.6g flux=%.6g beam_angle=%.4g/%.4g field_angle=%.4g/%.4g dimmer=%.4f factor=%.6g "
                  "frames=%llu breaks=%llu short_breaks=%llu short_mabs=%llu bad_settings=%llu garbage=%llu "
                  "other_start_codes=%llu gap_breaks=%llu unchecked_breaks=%llu",
                  sim_->pid(), sim_->pty_path().empty() ? "-" : sim_->pty_path().c_str(),
                  sim_->pid() == 24577 ? " (break seen as an idle gap of >= 10 ms)" : "", t.pan, t.tilt, t.pan_target,
                  t.tilt_target, t.beam_axis_error, t.i0, t.flux, t.beam_angle_pan, t.beam_angle_tilt,
                  t.field_angle_pan, t.field_angle_tilt, t.dimmer, t.factor, (unsigned long long)c.frames,
                  (unsigned long long)c.breaks, (unsigned long long)c.short_breaks, (unsigned long long)c.short_mabs,
                  (unsigned long long)c.bad_settings, (unsigned long long)c.garbage_bytes,
                  (unsigned long long)c.other_start_codes, (unsigned long long)c.gap_breaks,
                  (unsigned long long)c.unchecked_breaks);
    return buf;
}

std::string dmx_process::control(std::string_view line) {
    if (!sim_) return "error: no DMX interface";
    std::stringstream ss{std::string(line)};
    std::string word, cmd, arg, value;
    // Words that are not there stay empty, so a bare "dmx" falls through to the status reply.
    // Anything after the fourth word is ignored.
    ss >> word >> cmd >> arg >> value;
    if (cmd.empty() || cmd == "status") return status();
    if (cmd == "unplug") {
        sim_->unplug();
        return "ok";
    }
    if (cmd == "plug") {
        sim_->plug();
        return "ok";
    }
    if (cmd == "stall" || cmd == "drop" || cmd == "garble" || cmd == "freeze") {
        if (arg != "on" && arg != "off") return "error: " + cmd + " on|off";
        const bool on = arg == "on";
        // Stall stops the pty's reading; the other three are flags that dmx_sim tests for each
        // packet, so they act from the next one on.
        if (cmd == "stall") sim_->stall(on);
        if (cmd == "drop") sim_->faults().drop_frames = on;
        if (cmd == "garble") sim_->faults().garble_frames = on;
        if (cmd == "freeze") sim_->faults().freeze = on;
        return "ok";
    }
    if (cmd == "set") {
        // The key is applied to a copy, so a refused key or value leaves the running head as it
        // was. A missing value arrives as "" and fails as not a number.
        auto c = sim_->head().config();
        const auto err = set_key(c, arg, value);
        if (!err.empty()) return err;
        sim_->head().set_config(c);
        return "ok";
    }
    return "error: unknown dmx command " + cmd;
}

}  // namespace station::sim
