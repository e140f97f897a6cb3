/*
 * Turns one line of text into one action on the simulated goniometer and one answer line. The line
 * is split into words, an optional leading "gonio" is dropped, and the next word selects a branch.
 * A branch checks its arguments before it changes anything, then acts on the fault switches, the
 * device, the simulator or the light. Nothing is remembered here between calls, so the effect of a
 * command lives entirely in those objects.
 */
#include "sim/goniometer_control.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "sim/goniometer_light.h"
#include "sim/goniometer_sim.h"

namespace station::sim {

namespace {

// Splits at whitespace and drops empty words, so the exact spacing of the line is lost; the "ies"
// branch has to rebuild its file name from the pieces.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> w;
    std::istringstream in{std::string(line)};
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// The whole word must be one finite number: "5x", "inf" and the empty string fail. std::from_chars
// takes no leading plus, so "+5" fails too.
bool number(const std::string& s, double& v) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

const char* on_off(bool b) { return b ? "on" : "off"; }

}  // namespace

std::string goniometer_control_help() {
    return "ok gonio: help status silent|garbage|merge|text-after-codes on|off, split N [PAUSE]|off, slow S, "
           "stuck 1|2|3|off, slip F, faults off, unplug, plug, reset, safety main|aux|release, "
           "luminaire lambert|uniform|asym A|ies FILE, aim DEG, tilt DEG, flicker PERCENT, offset DEG, "
           "place AXIS POS, fast on|off";
}

std::string apply_goniometer_control(goniometer_sim& sim, goniometer_light* light, std::string_view line) {
    auto w = words(line);
    if (!w.empty() && w[0] == "gonio") w.erase(w.begin());
    if (w.empty()) return "error: empty gonio command";
    const std::string& c = w[0];
    // A missing word reads as an empty string, which number() and flag() both refuse, so the
    // branches need no length check of their own for a required argument.
    const auto arg = [&](std::size_t i) { return i < w.size() ? w[i] : std::string(); };
    // Leaves `out` untouched and returns false for anything but on or off.
    const auto flag = [&](bool& out) {
        if (arg(1) == "on") out = true;
        else if (arg(1) == "off") out = false;
        else return false;
        return true;
    };
    auto& dev = sim.device();
    double v = 0;
    bool b = false;

    if (c == "help") return goniometer_control_help();
    if (c == "status") {
        // Taking the snapshot first moves the simulation up to the present, so the positions shown
        // are current even if nothing else has polled the device.
        const auto s = dev.snapshot();
        const auto f = sim.faults().get();
        std::ostringstream o;
        o << "ok gamma=" << s.axes[0].position << " z=" << s.axes[1].position << " c=" << s.axes[2].position
          << " encoder=" << s.encoder << " latched=" << on_off(s.latched) << " homing=" << on_off(s.homing)
          << " plugged=" << on_off(sim.plugged()) << " pty=" << sim.pty_path() << " commands=" << s.commands
          << " unknown=" << s.unknown_commands << " faults=" << on_off(f.any());
        if (light) o << " light=" << light->factor();
        return o.str();
    }
    if (c == "silent" || c == "garbage" || c == "merge" || c == "text-after-codes") {
        if (!flag(b)) return "error: " + c + " on|off";
        // Changes one switch inside the stored set, so faults turned on earlier stay on and can be
        // combined.
        sim.faults().update([&](goniometer_faults& f) {
            if (c == "silent") f.silent = b;
            if (c == "garbage") f.garbage = b;
            if (c == "merge") f.merge = b;
            if (c == "text-after-codes") f.text_after_codes = b;
        });
        return "ok";
    }
    if (c == "split") {
        if (arg(1) == "off") {
            sim.faults().update([](goniometer_faults& f) { f.split_parts = 0; });
            return "ok";
        }
        double n = 0, pause = 0.05;
        // The count is cut to a whole number after the range check, so 2.7 gives 2 pieces. Without
        // a second argument the pause is 0.05 s, whatever an earlier split used.
        if (!number(arg(1), n) || n < 2 || n > 64 || (w.size() > 2 && (!number(arg(2), pause) || pause < 0)))
            return "error: split N [PAUSE] | split off";
        sim.faults().update([&](goniometer_faults& f) {
            f.split_parts = int(n);
            f.split_pause = pause;
        });
        return "ok";
    }
    if (c == "slow") {
        if (!number(arg(1), v) || v < 0) return "error: slow SECONDS";
        sim.faults().update([&](goniometer_faults& f) { f.extra_delay = v; });
        return "ok";
    }
    if (c == "stuck") {
        int axis = 0;
        if (arg(1) != "off") {
            // Comparing the parsed value exactly refuses fractions such as 1.5, so the conversion
            // below loses nothing.
            if (!number(arg(1), v) || (v != 1 && v != 2 && v != 3)) return "error: stuck 1|2|3|off";
            axis = int(v);
        }
        sim.faults().update([&](goniometer_faults& f) { f.stuck_axis = axis; });
        return "ok";
    }
    if (c == "slip") {
        if (!number(arg(1), v) || v < 0 || v > 1) return "error: slip FRACTION (0..1)";
        // With 0.25 the encoder counts 0.75 of each gamma step, and the difference grows with
        // travel until the device raises its encoder alarm.
        sim.faults().update([&](goniometer_faults& f) { f.encoder_slip = v; });
        return "ok";
    }
    if (c == "faults" && arg(1) == "off") {
        sim.faults().clear();
        return "ok";
    }
    if (c == "unplug") {
        sim.unplug();
        return "ok";
    }
    if (c == "plug") {
        sim.plug();
        // The path is asked for after plugging in, because the new pty may have another one.
        return "ok " + sim.pty_path();
    }
    if (c == "reset") {
        sim.reset();
        return "ok";
    }
    if (c == "safety") {
        // Pressing latches the device. Releasing only frees both buttons; the latch stays until
        // the controller gets its unlock command.
        if (arg(1) == "main") dev.set_safety_button(0, true);
        else if (arg(1) == "aux") dev.set_safety_button(1, true);
        else if (arg(1) == "release") dev.set_safety_button(0, false), dev.set_safety_button(1, false);
        else return "error: safety main|aux|release";
        return "ok";
    }
    if (c == "luminaire") {
        if (!light) return "error: no spectrometer to light";
        if (arg(1) == "lambert") light->set_shape(luminaire_shape::lambert);
        else if (arg(1) == "uniform") light->set_shape(luminaire_shape::uniform);
        else if (arg(1) == "asym" && number(arg(2), v)) light->set_shape(luminaire_shape::asym, v);
        else if (arg(1) == "ies" && w.size() > 2) {
            std::string file = w[2];
            // Rejoins a file name containing blanks: "my", "lamp.ies" becomes "my lamp.ies".
            // Several blanks in a row come back as one.
            for (std::size_t i = 3; i < w.size(); ++i) file += " " + w[i];
            auto t = read_ies_truth(file);
            if (!t) return "error: luminaire ies: " + t.err().what();
            // The peak must be read before the next statement moves the value out of `t`.
            const double peak = t->max_intensity();
            light->set_ies(std::make_shared<const ies_truth>(std::move(t).value()));
            std::ostringstream o;
            o << "ok I_max=" << peak << " cd";
            return o.str();
        } else return "error: luminaire lambert|uniform|asym A|ies FILE";
        return "ok";
    }
    if (c == "tilt" || c == "flicker" || c == "offset") {
        if (!light) return "error: no spectrometer to light";
        if (!number(arg(1), v)) return "error: " + c + (c == "flicker" ? " PERCENT" : " DEGREES");
        if (c == "tilt") light->set_tilt(v);
        else if (c == "flicker") light->set_flicker(v);
        else light->set_position_offset(v);
        return "ok";
    }
    if (c == "aim") {
        if (!light) return "error: no spectrometer to light";
        if (!number(arg(1), v)) return "error: aim DEGREES";
        light->set_aim(v);
        return "ok";
    }
    if (c == "place") {
        double axis = 0;
        if (!number(arg(1), axis) || (axis != 1 && axis != 2 && axis != 3) || !number(arg(2), v))
            return "error: place 1|2|3 POSITION";
        // The device clamps the position to the axis travel, so the answer is "ok" even when the
        // axis ends at its limit.
        dev.place(int(axis), v);
        return "ok";
    }
    if (c == "fast") {
        if (!flag(b)) return "error: fast on|off";
        dev.set_fast(b);
        return "ok";
    }
    // "faults" followed by anything but "off" also ends here, as its branch tests both words.
    return "error: unknown gonio command: " + c;
}

}  // namespace station::sim
