/*
 * Simulates a three-axis motor controller that has no thread of its own: motion happens when a
 * call brings the model up to the clock. advance_locked() replays the elapsed time in short steps,
 * then handles the encoder check, homing, live output and the latch reminder. execute() advances
 * first and then interprets one command, so a command acts on current positions. Lines not asked
 * for gather in events_ and leave through take_events() or ahead of the next command's answer. The
 * mutex m_ guards this state, and the _locked methods and step_axis() rely on the caller holding
 * it; publish_locked() copies the motion into atomics.
 */
#include "sim/goniometer_device.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "goniometer/protocol_constants.h"

namespace station::sim {

namespace gp = station::goniometer;

namespace {

// A target closer than this counts as already reached.
constexpr double position_epsilon = 1e-9;
// Longest slice of motion computed at once; a 5 ms gap is taken as 2, 2 and 1 ms.
constexpr double max_substep = 0.002;  // s

// Also removes the CR that a connection leaves in the line when the sender ends it with CR LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\r' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Accepts a leading plus, which std::from_chars would refuse, and rejects trailing characters and
// values that are not finite.
bool read_number(std::string_view s, double& v) {
    s = trim(s);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

// "speed1 20" / "M -1": the word, then one blank and the value.
bool split_word(std::string_view line, std::string_view word, double& v) {
    // Requiring the blank right after the word keeps "speed12 0" from matching "speed1".
    if (line.size() <= word.size() + 1 || line.substr(0, word.size()) != word || line[word.size()] != ' ') return false;
    return read_number(line.substr(word.size() + 1), v);
}

}  // namespace

std::string goniometer_device::two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s(buf);
    // A tiny negative such as -0.004 rounds to "-0.00"; the sign is dropped so that zero has one
    // spelling.
    if (s == "-0.00") s = "0.00";
    return s;
}

goniometer_device::goniometer_device(goniometer_device_config config)
    : config_(std::move(config)),
      clock_(config_.clock ? config_.clock : station::default_clock_ptr()),
      fast_(config_.fast) {
    for (int i = 0; i < 3; ++i) {
        axes_[i].cfg = config_.axes[i];
        axes_[i].s.speed = config_.axes[i].speed;
        axes_[i].s.run_hours = config_.axes[i].run_hours;
    }
    // Starts the model's time at the present, so the first advance does not replay the clock from
    // zero.
    last_t_ = clock_->now();
    publish_locked();
}

// The stores are separate and relaxed: a reader on another thread may see a new position beside an
// old velocity.
void goniometer_device::publish_locked() {
    gamma_.store(axes_[0].s.position, std::memory_order_relaxed);
    z_.store(axes_[1].s.position, std::memory_order_relaxed);
    c_.store(axes_[2].s.position, std::memory_order_relaxed);
    vgamma_.store(axes_[0].s.moving ? axes_[0].s.velocity : 0.0, std::memory_order_relaxed);
    vz_.store(axes_[1].s.moving ? axes_[1].s.velocity : 0.0, std::memory_order_relaxed);
    vc_.store(axes_[2].s.moving ? axes_[2].s.velocity : 0.0, std::memory_order_relaxed);
    const auto target = [](const axis& a) {
        // NaN stands for "no target", since any finite number could be a real one.
        return a.s.moving && a.has_target ? a.target : std::numeric_limits<double>::quiet_NaN();
    };
    tgamma_.store(target(axes_[0]), std::memory_order_relaxed);
    tz_.store(target(axes_[1]), std::memory_order_relaxed);
    tc_.store(target(axes_[2]), std::memory_order_relaxed);
    state_t_.store(last_t_, std::memory_order_relaxed);
}

// The queue is bounded by max_events; when it overflows the oldest lines are lost and the newest
// kept.
void goniometer_device::emit_locked(std::string line) {
    events_.push_back(std::move(line));
    while (events_.size() > config_.max_events) events_.pop_front();
}

// Queues a bracketed code such as "[log36]". With the text_after_codes switch on, the matching
// text from the log table follows after a blank; a code not in the table goes out bare.
void goniometer_device::event_locked(std::string_view code) {
    std::string line = "[" + std::string(code) + "]";
    if (faults_.get().text_after_codes) {
        for (const auto& e : gp::log_table)
            if (e.code == code) line += " " + std::string(e.text);
    }
    emit_locked(std::move(line));
}

// Halts the axes where they stand, without a braking ramp. The homing phases have to be cleared
// together with the targets, because advance_locked() takes a missing target as a finished phase
// and would start the next one. Clearing live_ ends the live output without a closing line.
void goniometer_device::stop_all_locked() {
    for (auto& a : axes_) {
        a.has_target = false;
        a.s.velocity = 0;
        a.s.moving = false;
    }
    gamma_homing_ = c_homing_ = homing_phase::none;
    bench_homing_ = false;
    live_ = false;
}

// Sets a global target, clamped to the axis travel. The speed cap is taken now, so a later speed
// command affects only the next move, and homing code that wants another cap must set it after
// this call. If the axis is already there, no target remains, which callers use to detect a move
// that needs no time.
void goniometer_device::move_to_locked(int i, double target) {
    auto& a = axes_[i];
    a.target = std::clamp(target, a.cfg.min, a.cfg.max);
    a.has_target = true;
    a.speed_cap = a.s.speed;
    a.s.moving = std::abs(a.target - a.s.position) > position_epsilon;
    if (!a.s.moving) {
        a.s.position = a.target;
        a.has_target = false;
    }
}

// A relative move beyond the travel is reported but still made as far as the limit: at 170 with a
// maximum of 180, a gamma move by 20 queues log15 and goes to 180.
void goniometer_device::move_by_locked(int i, double d) {
    auto& a = axes_[i];
    const double want = a.s.position + d;
    static constexpr std::array<std::string_view, 3> below = {"log12", "log13", "log14"};
    static constexpr std::array<std::string_view, 3> above = {"log15", "log16", "log17"};
    if (want < a.cfg.min) event_locked(below[i]);
    if (want > a.cfg.max) event_locked(above[i]);
    move_to_locked(i, want);
}

// Moves one axis by one time slice, with acceleration up to the cap and braking near the target.
// An axis without a target does nothing here and gathers no run time.
void goniometer_device::step_axis(axis& a, int index, double dt) {
    if (!a.has_target) return;
    // A stuck axis keeps its target and its moving flag, so its move stays pending, and a homing
    // phase waiting for it does not end while the fault is on.
    if (faults_.get().stuck_axis == index + 1) return;
    const double r = a.target - a.s.position;
    const double dir = r > 0 ? 1.0 : -1.0;
    // Negative when a new target lies behind an axis still in motion; the creep speed below then
    // replaces it, so the axis turns round within one slice.
    double v = a.s.velocity * dir;  // speed towards the target
    const double vmax = std::max(a.speed_cap, 1e-6);
    // Distance needed to stop: at speed 10 with acceleration 20 it is 100 / 40 = 2.5, so braking
    // starts 2.5 before the target. While braking, the speed is not let below half of what could
    // still be stopped in the distance left.
    const double brake = v * v / (2 * a.cfg.accel);
    if (std::abs(r) <= brake)
        v = std::max(v - a.cfg.accel * dt, std::min(vmax, std::sqrt(2 * a.cfg.accel * std::abs(r))) * 0.5);
    else
        v = std::min(vmax, v + a.cfg.accel * dt);
    v = std::max(v, 0.02 * vmax);  // creeps the last bit instead of stalling
    const double step = v * dt;
    const double before = a.s.position;
    // A slice that would reach or pass the target lands exactly on it, so there is no overshoot
    // and has_target reliably marks arrival.
    if (step >= std::abs(r)) {
        a.s.position = a.target;
        a.s.velocity = 0;
        a.has_target = false;
        a.s.moving = false;
    } else {
        a.s.position += dir * step;
        a.s.velocity = dir * v;
    }
    a.s.run_hours += dt / 3600.0;
    if (index == 0) {
        const double slip = faults_.get().encoder_slip;
        // The encoder sums up steps rather than copying the position: with a slip of 0.1, a step
        // of 1 adds 0.9, and the error accumulates.
        encoder_ += (a.s.position - before) * (1.0 - slip);
    }
}

// Motion is replayed in full first; the checks below then run once. A homing sequence therefore
// changes phase at most once per call, however long the gap, and needs repeated calls to finish.
void goniometer_device::advance_locked(double now) {
    double t = last_t_;
    while (t < now) {
        const double dt = std::min(max_substep, now - t);
        for (int i = 0; i < 3; ++i) step_axis(axes_[i], i, dt);
        t += dt;
    }
    // If the clock reads earlier than before, the later time is kept, so no stretch is replayed
    // twice.
    last_t_ = std::max(last_t_, now);

    // Raised once and then held by encoder_alarm_ until gamma homing completes or the controller
    // is reset. Stopping here, ahead of the homing checks, also cancels a homing in progress
    // before its missing target could pass for a finished phase.
    if (!encoder_alarm_ && std::abs(encoder_ - axes_[0].s.position) > gonio_encoder_tolerance) {
        encoder_alarm_ = true;
        event_locked("log33");
        stop_all_locked();
    }

    auto& g = axes_[0];
    // No target means the current phase has arrived. Gamma goes to 0, backs off by
    // config_.backoff, and returns to 0 at a quarter of the homing speed: with 8 the last approach
    // runs at 2.
    if (gamma_homing_ != homing_phase::none && !g.has_target) {
        if (gamma_homing_ == homing_phase::approach) {
            gamma_homing_ = homing_phase::back_off;
            move_to_locked(0, config_.backoff);
            g.speed_cap = config_.homing_speed;
        } else if (gamma_homing_ == homing_phase::back_off) {
            gamma_homing_ = homing_phase::again;
            move_to_locked(0, 0.0);
            g.speed_cap = config_.homing_speed / 4;
        } else {
            gamma_homing_ = homing_phase::none;
            g.s.position = 0.0;
            encoder_ = 0.0;  // the encoder is re-referenced on the switch
            encoder_alarm_ = false;
            event_locked("log39");
        }
    }
    auto& c = axes_[2];
    // The same three phases for C, but its reference is gonio_c_switch_reading instead of 0, and
    // the encoder, which follows gamma alone, is left as it is.
    if (c_homing_ != homing_phase::none && !c.has_target) {
        if (c_homing_ == homing_phase::approach) {
            c_homing_ = homing_phase::back_off;
            move_to_locked(2, gonio_c_switch_reading + config_.backoff);
            c.speed_cap = config_.homing_speed;
        } else if (c_homing_ == homing_phase::back_off) {
            c_homing_ = homing_phase::again;
            move_to_locked(2, gonio_c_switch_reading);
            c.speed_cap = config_.homing_speed / 4;
        } else {
            c_homing_ = homing_phase::none;
            c.s.position = gonio_c_switch_reading;
            event_locked("log37");
        }
    }
    // The bench homes in a single move and ends without an event.
    if (bench_homing_ && !axes_[1].has_target) {
        bench_homing_ = false;
        axes_[1].s.position = 0.0;
    }

    if (live_) {
        if (now >= next_live_) {
            emit_locked(reply_value(gp::key_p10, g.s.position - g.s.zero));
            // After a long gap the schedule falls behind by one period at most instead of sending
            // a burst: with a period of 0.1, a line due at 1.0 and now at 5.0, the next is due at
            // 4.9.
            next_live_ = std::max(next_live_ + gonio_live_period, now - gonio_live_period);
        }
        // The closing line is sent whatever the schedule says, so the live output ends with the
        // position at rest.
        if (!g.has_target) {
            live_ = false;
            emit_locked(reply_value(gp::key_p10, g.s.position - g.s.zero));
        }
    }
    // The reminder repeats for as long as the latch holds, whether or not commands arrive.
    if (latched_ && now - last_latch_text_ >= gonio_latch_repeat) {
        emit_locked(std::string(gonio_latch_text));
        last_latch_text_ = now;
    }
    publish_locked();
}

void goniometer_device::advance() {
    std::lock_guard l(m_);
    advance_locked(clock_->now());
}

void goniometer_device::forget(const void* who) {
    std::lock_guard l(m_);
    // Only the current speaker gives up its place; a connection that closes late does not silence
    // the one that took over.
    if (speaker_ == who) speaker_ = nullptr;
}

std::vector<std::string> goniometer_device::take_events(const void* who) {
    std::lock_guard l(m_);
    // A connection the station left behind must not swallow what the controller prints.
    if (who && speaker_ && who != speaker_) return {};
    // Time is not advanced here, so only lines queued by earlier calls come out; something has to
    // advance the model for new ones to appear.
    std::vector<std::string> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
    events_.clear();
    return out;
}

// Runs one command and returns the lines to send, possibly none. Queries are matched first, then
// moves, homing, stop and unlock. A line that matches nothing is counted and gets no answer of its
// own.
std::vector<std::string> goniometer_device::execute(std::string_view raw, const void* who) {
    const std::string_view line = trim(raw);
    std::lock_guard l(m_);
    // The last connection to send a command becomes the one that receives the unasked lines.
    if (who) speaker_ = who;
    const double now = clock_->now();
    advance_locked(now);
    // Lines that came on their own so far go out ahead of this command's answer.
    std::vector<std::string> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
    events_.clear();
    ++commands_;
    // Recording stops at a million entries to bound memory, while commands_ goes on counting.
    if (log_.size() < 1'000'000) log_.push_back({now, std::string(line)});

    const auto value = [&](std::string_view key, double v) { out.push_back(reply_value(key, v)); };
    // While latched, motion commands are answered with the latch text and not carried out;
    // queries, speed settings and stop still work.
    const auto latched_answer = [&] {
        if (!latched_) return false;
        out.emplace_back(gonio_latch_text);
        return true;
    };
    // Puts events caused by this command into its own answer, instead of leaving them for the next
    // pump.
    const auto flush_events = [&] {
        for (auto& e : events_) out.push_back(std::move(e));
        events_.clear();
    };

    static constexpr std::array<std::string_view, 3> global_q = {gp::cmd_p1, gp::cmd_p2, gp::cmd_p3};
    static constexpr std::array<std::string_view, 3> custom_q = {gp::cmd_p10, gp::cmd_p20, gp::cmd_p30};
    static constexpr std::array<std::string_view, 3> speed_q = {gp::cmd_get_speed1, gp::cmd_get_speed2,
                                                                gp::cmd_get_speed3};
    static constexpr std::array<std::string_view, 3> runtime_q = {gp::cmd_runtime1, gp::cmd_runtime2,
                                                                  gp::cmd_runtime3};
    static constexpr std::array<std::string_view, 3> speed_set = {gp::cmd_speed1, gp::cmd_speed2, gp::cmd_speed3};
    static constexpr std::array<std::string_view, 3> moves = {gp::cmd_move_gamma, gp::cmd_move_bench, gp::cmd_move_c};
    static constexpr std::array<std::string_view, 3> set_zero = {gp::cmd_set_zero_gamma, gp::cmd_set_zero_bench,
                                                                 gp::cmd_set_zero_c};
    static constexpr std::array<std::string_view, 3> zero_events = {"log40", "log41", "log42"};
    static constexpr std::array<const char*, 3> letters = {"M", "N", "L"};

    for (int i = 0; i < 3; ++i) {
        auto& a = axes_[i];
        double v = 0;
        if (line == global_q[i]) {
            value(global_q[i], a.s.position);
            return out;
        }
        if (line == custom_q[i]) {
            value(custom_q[i], a.s.position - a.s.zero);
            return out;
        }
        if (line == speed_q[i]) {
            value(speed_q[i], a.s.speed);
            return out;
        }
        if (line == runtime_q[i]) {
            out.push_back(std::string("Czas pracy ") + letters[i] + ": " + two_decimals(a.s.run_hours));
            out.push_back(std::string("Ograniczenia silnika ") + letters[i] + ": min=" + two_decimals(a.cfg.min) +
                          ", max=" + two_decimals(a.cfg.max));
            return out;
        }
        if (split_word(line, speed_set[i], v)) {
            // The lower bound keeps a zero or negative speed from being stored. A move already
            // under way keeps its cap.
            a.s.speed = std::clamp(v, 0.01, a.cfg.max_speed);
            return out;
        }
        if (split_word(line, moves[i], v)) {
            if (latched_answer()) return out;
            move_by_locked(i, v);
            flush_events();
            return out;
        }
        if (line == set_zero[i]) {
            // Moves only the origin of the custom reading: at global 30, the custom position
            // becomes 0 and the global one stays 30.
            a.s.zero = a.s.position;
            event_locked(zero_events[i]);
            flush_events();
            return out;
        }
    }
    double v = 0;
    // The number may follow the command directly or after blanks, since read_number() trims them.
    if (line.size() > gp::cmd_live.size() && line.substr(0, gp::cmd_live.size()) == gp::cmd_live &&
        read_number(line.substr(gp::cmd_live.size()), v)) {
        if (latched_answer()) return out;
        move_by_locked(0, v);
        // A move that needs no travel sends no live lines at all. Otherwise the first is due at
        // once and goes out on the next advance.
        live_ = axes_[0].has_target;
        next_live_ = now;
        flush_events();
        return out;
    }
    if (line == gp::cmd_pe) {
        value(gp::key_pe, encoder_);
        return out;
    }
    if (line == gp::cmd_home_gamma) {
        if (latched_answer()) return out;
        event_locked("log38");
        gamma_homing_ = homing_phase::approach;
        move_to_locked(0, 0.0);
        axes_[0].speed_cap = config_.homing_speed;
        // Already at 0, the approach is finished before it began. Advancing by zero time starts
        // the back-off now rather than at the next call.
        if (!axes_[0].has_target) advance_locked(now);
        flush_events();
        return out;
    }
    if (line == gp::cmd_home_c) {
        if (latched_answer()) return out;
        c_homing_ = homing_phase::approach;
        move_to_locked(2, gonio_c_switch_reading);
        axes_[2].speed_cap = config_.homing_speed;
        if (!axes_[2].has_target) advance_locked(now);
        flush_events();
        return out;
    }
    if (line == gp::cmd_home_bench) {
        if (latched_answer()) return out;
        bench_homing_ = true;
        move_to_locked(1, 0.0);
        return out;
    }
    if (line == gp::cmd_zero_gamma || line == gp::cmd_zero_c || line == gp::cmd_zero_all) {
        if (latched_answer()) return out;
        // Each test excludes the one command that does not concern the axis, so the "all" command
        // passes all three and moves every axis to its custom zero.
        if (line != gp::cmd_zero_c) move_to_locked(0, axes_[0].s.zero);
        if (line != gp::cmd_zero_gamma) move_to_locked(2, axes_[2].s.zero);
        if (line == gp::cmd_zero_all) move_to_locked(1, axes_[1].s.zero);
        return out;
    }
    if (line == gp::cmd_limit_switch) {
        // The switch reads LOW within 0.05 of global zero on either side; the custom zero plays no
        // part.
        const bool on_switch = std::abs(axes_[0].s.position) < 0.05;
        out.push_back(on_switch ? "LS1 LOW" : "LS1 HIGH");
        return out;
    }
    if (line == gp::cmd_stop) {
        stop_all_locked();
        event_locked("log36");
        flush_events();
        return out;
    }
    if (line == gp::cmd_unlock) {
        // Unlocking without a latch just reports log31. With a button still held the latch stays
        // and its text is repeated; only with both released does it open, with log30.
        if (!latched_) {
            event_locked("log31");
        } else if (buttons_[0] || buttons_[1]) {
            out.emplace_back(gonio_latch_text);
        } else {
            latched_ = false;
            event_locked("log30");
        }
        flush_events();
        return out;
    }
    ++unknown_;
    return out;
}

void goniometer_device::set_safety_button(int which, bool pressed) {
    if (which < 0 || which > 1) return;
    std::lock_guard l(m_);
    advance_locked(clock_->now());
    const bool was = buttons_[which];
    buttons_[which] = pressed;
    // Only the change from released to pressed acts, so repeating a press sends nothing new. A
    // release leaves the latch set.
    if (pressed && !was) {
        stop_all_locked();
        latched_ = true;
        event_locked(which == 0 ? "log22" : "log23");
        emit_locked(std::string(gonio_latch_text));
        // Starts the reminder period here, so the text just queued is not repeated at the next
        // advance.
        last_latch_text_ = clock_->now();
    }
}

// Behaves like a power cycle: motion, latch and buttons are cleared and speeds return to their
// configured values, while positions, custom zeros and run hours survive. The encoder restarts
// from the true gamma position, which removes any accumulated slip. The boot codes are queued in
// the order listed.
void goniometer_device::reset() {
    std::lock_guard l(m_);
    advance_locked(clock_->now());
    stop_all_locked();
    latched_ = false;
    buttons_ = {};
    encoder_ = axes_[0].s.position;
    encoder_alarm_ = false;
    for (int i = 0; i < 3; ++i) axes_[i].s.speed = axes_[i].cfg.speed;
    for (const char* code : {"log32", "log01", "log03", "log04", "log05", "log09", "log10", "log11", "log02"})
        event_locked(code);
}

// Axes are numbered from 1 here but from 0 in axes_; other numbers are ignored. The jump takes no
// time and adds no run hours.
void goniometer_device::place(int axis, double global) {
    if (axis < 1 || axis > 3) return;
    std::lock_guard l(m_);
    advance_locked(clock_->now());
    auto& a = axes_[axis - 1];
    a.has_target = false;
    a.s.moving = false;
    a.s.velocity = 0;
    a.s.position = std::clamp(global, a.cfg.min, a.cfg.max);
    // The encoder jumps along with gamma; otherwise the difference could trip the encoder alarm on
    // the next advance.
    if (axis == 1) encoder_ = a.s.position;
    publish_locked();
}

goniometer_device::state goniometer_device::snapshot() {
    std::lock_guard l(m_);
    // Advancing first makes the copy current, but it can also queue events and move a homing on by
    // a phase.
    advance_locked(clock_->now());
    state s;
    for (int i = 0; i < 3; ++i) s.axes[i] = axes_[i].s;
    s.encoder = encoder_;
    s.latched = latched_;
    s.buttons = buttons_;
    s.homing = gamma_homing_ != homing_phase::none || c_homing_ != homing_phase::none || bench_homing_;
    s.live = live_;
    s.unknown_commands = unknown_;
    s.commands = commands_;
    return s;
}

// Returns a copy made under the lock, so the caller can read it while further commands are
// recorded.
std::vector<gonio_command_record> goniometer_device::command_log() const {
    std::lock_guard l(m_);
    return log_;
}

long goniometer_device::count_commands(std::string_view text) const {
    std::lock_guard l(m_);
    // Compares whole commands as recorded, that is, after trimming.
    return std::count_if(log_.begin(), log_.end(), [&](const gonio_command_record& r) { return r.text == text; });
}

void goniometer_device::clear_command_log() {
    std::lock_guard l(m_);
    log_.clear();
    // The unknown count restarts together with the log, whereas the total in commands_ runs on.
    unknown_ = 0;
}

}  // namespace station::sim
